/*
 * Builds the renderer's 4x4 matrices for row vectors (v' = v M): scaling, translation in the
 * bottom row, rotations about x and z, the left-handed look-at and perspective, their product, and
 * an inverse by Gauss-Jordan elimination in double.
 */
#include "views/render3d/render_math.h"

#include <utility>

Matrix4 Matrix4::Identity()
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1;
    return r;
}

Matrix4 Matrix4::Scaling(float sx, float sy, float sz)
{
    Matrix4 r = Identity();
    r.m[0][0] = sx;
    r.m[1][1] = sy;
    r.m[2][2] = sz;
    return r;
}

Matrix4 Matrix4::Translation(float tx, float ty, float tz)
{
    Matrix4 r = Identity();
    // Row 3 multiplies the point's w = 1, so it is added to every point, while directions with w =
    // 0 ignore it.
    r.m[3][0] = tx;
    r.m[3][1] = ty;
    r.m[3][2] = tz;
    return r;
}

Matrix4 Matrix4::RotationX(float a)
{
    Matrix4 r = Identity();
    const float c = std::cos(a), s = std::sin(a);
    r.m[1][1] = c;
    // Example: (0, 1, 0) picks row 1, (0, c, s, 0), giving (0, cos a, sin a), as the header
    // states.
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

Matrix4 Matrix4::RotationZ(float a)
{
    Matrix4 r = Identity();
    const float c = std::cos(a), s = std::sin(a);
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

Matrix4 Matrix4::LookAtLH(Vec3 eye, Vec3 target, Vec3 up)
{
    // If target equals eye, or up is parallel to the view direction, Normalize returns the zero
    // vector and the whole basis collapses to zero.
    const Vec3 z = Normalize(target - eye);
    const Vec3 x = Normalize(Cross(up, z));
    const Vec3 y = Cross(z, x);
    Matrix4 r;
    r.m[0][0] = x.x; r.m[0][1] = y.x; r.m[0][2] = z.x;
    r.m[1][0] = x.y; r.m[1][1] = y.y; r.m[1][2] = z.y;
    r.m[2][0] = x.z; r.m[2][1] = y.z; r.m[2][2] = z.z;
    // These entries take the eye to the origin: for the x column, Dot(x, eye) minus Dot(x, eye)
    // gives 0.
    r.m[3][0] = -Dot(x, eye);
    r.m[3][1] = -Dot(y, eye);
    r.m[3][2] = -Dot(z, eye);
    r.m[3][3] = 1;
    return r;
}

Matrix4 Matrix4::PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar)
{
    const float ys = 1.0f / std::tan(fovY / 2);
    const float xs = ys / aspect;
    Matrix4 r;
    r.m[0][0] = xs;
    r.m[1][1] = ys;
    // With zNear 1 and zFar 11 this is 1.1 and row 3 holds -1.1: view z 1 gives 0 over w 1, and
    // view z 11 gives 11 over w 11, which is 1.
    r.m[2][2] = zFar / (zFar - zNear);
    // Copies view z into w, so the later divide by w makes the projection perspective.
    r.m[2][3] = 1;
    r.m[3][2] = -zNear * zFar / (zFar - zNear);
    return r;
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

bool Matrix4::Inverse(Matrix4* out) const
{
    // Gauss-Jordan with partial pivoting, in double.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        // The negated test also fails on a NaN pivot; out is written only after every column
        // succeeds, so a singular matrix leaves it untouched.
        if (!(std::fabs(a[p][c]) > 1e-30))
            return false;
        if (p != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[p][j], a[c][j]);
        // Scaling the pivot row to 1 and then clearing the column from every other row, above and
        // below, leaves the identity on the left and the inverse on the right.
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = float(a[i][j + 4]);
    return true;
}

bool Matrix4::IsFinite() const
{
    for (const auto& row : m)
        for (float v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}
