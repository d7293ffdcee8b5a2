// Vectors and 4x4 matrices of the 3-D plot's renderer. Matrices act on row vectors (v' = v M), and
// the camera matrices are left-handed: the eye looks along +z of view space.
#pragma once

#include <cmath>

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// The unit vector along a; the zero vector stays zero.
inline Vec3 Normalize(Vec3 a)
{
    const float len = Length(a);
    return len > 0 ? a * (1.0f / len) : Vec3{};
}

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

struct Matrix4 {
    float m[4][4] = {};

    static Matrix4 Identity();
    static Matrix4 Scaling(float sx, float sy, float sz);
    static Matrix4 Translation(float tx, float ty, float tz);
    // RotationX(a) takes (0, 1, 0) to (0, cos a, sin a); RotationZ(a) takes (1, 0, 0) to (cos a, sin a, 0).
    static Matrix4 RotationX(float a);
    static Matrix4 RotationZ(float a);
    // Left-handed look-at: z = normalize(target - eye), x = normalize(up x z), y = z x x.
    static Matrix4 LookAtLH(Vec3 eye, Vec3 target, Vec3 up);
    // Left-handed perspective with a vertical field of view; depth 0 at the near plane, 1 at the far.
    static Matrix4 PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

    // The inverse; false (and *this unchanged in out) when the matrix is singular.
    bool Inverse(Matrix4* out) const;
    bool IsFinite() const;
};

// a then b: v (a b).
Matrix4 operator*(const Matrix4& a, const Matrix4& b);

inline Vec4 Transform(Vec3 v, const Matrix4& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2],
            v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3]};
}

// The point v (w = 1) through m, divided by the resulting w.
inline Vec3 TransformCoord(Vec3 v, const Matrix4& m)
{
    const Vec4 r = Transform(v, m);
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// The direction v (w = 0) through the upper 3x3 of m.
inline Vec3 TransformNormal(Vec3 v, const Matrix4& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
