// Integer square root and the program-wide noise table, the 16-bit median, Gauss-Jordan matrix
// inversion and the linear least-squares fits shared by star measurement and optical analysis.
#pragma once

#include <cstdint>

// floor(sqrt(x)) for x >= 0 (exact for every non-negative int); -1 for x < 0.
int ISqrt(int x);

// The noise table: entry v = ISqrt(v). The noise of a level v (0..65535) is g_SqrtTable[v].
// The table is computed when the program is compiled, so it is complete before any code runs, on
// every thread, and can never be changed.
extern const uint16_t (&g_SqrtTable)[65536];
// Nothing left to build: kept for the start-up code that names the step.
void BuildSqrtTable();

// k = 0: the median of the n samples (for an even count the mean of the two middle samples,
// rounded down); k > 0: the k-th smallest sample (0-based). May reorder values in place.
// Returns 0 without reading anything when n is 0 or the rank lies outside 0 .. n - 1.
int Median16(int k, unsigned n, uint16_t* values);

// The sample of 0-based rank n / 2, by two 256-bin histogram passes; values are not reordered.
// Returns 0 for n <= 0.
int MedianHistogram16(const uint16_t* values, int n);

// Gauss-Jordan inversion without row exchanges of the n x n matrix in rows 1..n, columns 1..n of
// an augmented array with 1-based indexes (element (i, j) at a[i * stride + j]; row 0 and column 0
// are never touched). The inverse lands in columns n+1..2n. 0 on success, 1 when a pivot is
// exactly 0.0 (the array is then left half reduced).
// InvertMatrix6: stride 13 (n <= 6). InvertMatrix: stride 2n + 1 (any n).
constexpr int kMatrix6Stride = 13;
int InvertMatrix6(double* a, int n);
int InvertMatrix(double* a, int n);

// Least-squares coefficients c[0..5] of v = c0 x + c1 y + c2 r3 + c3 + c4 x^2 + c5 y^2 over n
// points. Returns a new double[6] that the caller frees with delete[].
double* FitCurvatureSurface(const double* v, const double* x, const double* y, const double* r3, int n);

// columns[0] holds n observations, columns[1..m-1] the values of m - 1 basis functions at the same
// points. Returns new double[m - 1] coefficients c with observation ~ sum of c[j - 1] columns[j];
// the caller frees it with delete[].
double* LeastSquaresFit(double** columns, int m, int n);
