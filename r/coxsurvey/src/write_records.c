/* The data file of a fit: numeric columns written row by row, in a given
 * order, one record a line, values separated by one blank. Whole numbers
 * below 2^53 are written as integers, every other value with the fewest
 * significant digits (15, 16 or 17) that read back as the same double. Blocks of rows are formatted
 * in parallel (OpenMP, when the compiler has it) and written in order. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <math.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#define ROWS_PER_BLOCK 8192
#define VALUE_MAX 32

static int put_value(char *out, double v)
{
    if (v == floor(v) && fabs(v) < 9007199254740992.0) {
        long long k = (long long) v;
        char tmp[24];
        int n = 0, len = 0;
        unsigned long long u = k < 0 ? (unsigned long long) (-k) : (unsigned long long) k;
        do {
            tmp[n++] = (char) ('0' + u % 10);
            u /= 10;
        } while (u > 0);
        if (k < 0) out[len++] = '-';
        while (n > 0) out[len++] = tmp[--n];
        return len;
    }
    /* the shortest of 15, 16 and 17 significant digits that reads back as v */
    for (int digits = 15; digits < 17; ++digits) {
        int n = snprintf(out, VALUE_MAX, "%.*g", digits, v);
        if (strtod(out, NULL) == v) return n;
    }
    return snprintf(out, VALUE_MAX, "%.17g", v);
}

/* path: file name; cols: list of double vectors of one length; ord: 1-based
 * row order; threads: how many threads to format with. */
SEXP coxsurvey_write_records(SEXP path, SEXP cols, SEXP ord, SEXP threads)
{
    int ncol = LENGTH(cols);
    R_xlen_t nrow = XLENGTH(ord);
    const int *o = INTEGER(ord);
    const double **c = (const double **) R_alloc(ncol > 0 ? ncol : 1, sizeof(double *));
    for (int j = 0; j < ncol; ++j) {
        SEXP v = VECTOR_ELT(cols, j);
        if (TYPEOF(v) != REALSXP || XLENGTH(v) < nrow) error("column %d is not a numeric vector of %ld values", j + 1, (long) nrow);
        c[j] = REAL(v);
    }
    R_xlen_t nval = ncol > 0 ? XLENGTH(VECTOR_ELT(cols, 0)) : 0;
    for (R_xlen_t i = 0; i < nrow; ++i)
        if (o[i] < 1 || o[i] > nval) error("row order out of range");
    int nt = asInteger(threads);
    if (nt < 1) nt = 1;
    FILE *f = fopen(CHAR(asChar(path)), "wb");
    if (f == NULL) error("cannot create the data file '%s': %s", CHAR(asChar(path)), strerror(errno));
    size_t cap = (size_t) ROWS_PER_BLOCK * ((size_t) ncol * (VALUE_MAX + 1) + 2);
    R_xlen_t nblock = (nrow + ROWS_PER_BLOCK - 1) / ROWS_PER_BLOCK;
    int group = nt * 2;
    char **buf = (char **) R_alloc(group, sizeof(char *));
    size_t *len = (size_t *) R_alloc(group, sizeof(size_t));
    for (int g = 0; g < group; ++g) {
        buf[g] = malloc(cap);
        if (buf[g] == NULL) {
            for (int k = 0; k < g; ++k) free(buf[k]);
            fclose(f);
            error("not enough memory to write the data file");
        }
    }
    int failed = 0;
    for (R_xlen_t b0 = 0; b0 < nblock && !failed; b0 += group) {
        int nb = (int) ((nblock - b0) < group ? (nblock - b0) : group);
#ifdef _OPENMP
#pragma omp parallel for num_threads(nt) schedule(static, 1)
#endif
        for (int g = 0; g < nb; ++g) {
            R_xlen_t r0 = (b0 + g) * (R_xlen_t) ROWS_PER_BLOCK;
            R_xlen_t r1 = r0 + ROWS_PER_BLOCK < nrow ? r0 + ROWS_PER_BLOCK : nrow;
            char *p = buf[g];
            for (R_xlen_t r = r0; r < r1; ++r) {
                R_xlen_t i = o[r] - 1;
                for (int j = 0; j < ncol; ++j) {
                    if (j > 0) *p++ = ' ';
                    p += put_value(p, c[j][i]);
                }
                *p++ = '\n';
            }
            len[g] = (size_t) (p - buf[g]);
        }
        for (int g = 0; g < nb && !failed; ++g)
            if (fwrite(buf[g], 1, len[g], f) != len[g]) failed = 1;
    }
    for (int g = 0; g < group; ++g) free(buf[g]);
    if (fclose(f) != 0) failed = 1;
    if (failed) error("cannot write the data file '%s'", CHAR(asChar(path)));
    return R_NilValue;
}

/* For a numeric vector or matrix: the numbers of missing values, of
 * infinite values, and of values other than 0 and 1 (missing ones aside). */
SEXP coxsurvey_column_counts(SEXP x)
{
    if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) error("not a numeric vector");
    R_xlen_t n = XLENGTH(x);
    double na = 0, inf = 0, other = 0;
    if (TYPEOF(x) == REALSXP) {
        const double *v = REAL(x);
        for (R_xlen_t i = 0; i < n; ++i) {
            double a = v[i];
            if (ISNAN(a)) na += 1;
            else if (!R_FINITE(a)) { inf += 1; other += 1; }
            else if (a != 0 && a != 1) other += 1;
        }
    } else {
        const int *v = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (v[i] == NA_INTEGER) na += 1;
            else if (v[i] != 0 && v[i] != 1) other += 1;
        }
    }
    SEXP out = PROTECT(allocVector(REALSXP, 3));
    REAL(out)[0] = na;
    REAL(out)[1] = inf;
    REAL(out)[2] = other;
    UNPROTECT(1);
    return out;
}

/* Whether any of the numeric vectors of the list cols holds the value m. */
SEXP coxsurvey_holds_value(SEXP cols, SEXP m)
{
    double code = asReal(m);
    for (int j = 0; j < LENGTH(cols); ++j) {
        SEXP v = VECTOR_ELT(cols, j);
        if (TYPEOF(v) != REALSXP) error("column %d is not a numeric vector", j + 1);
        const double *x = REAL(v);
        for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
            if (x[i] == code) return ScalarLogical(TRUE);
    }
    return ScalarLogical(FALSE);
}

SEXP coxsurvey_read_csv(SEXP path, SEXP map, SEXP nrow, SEXP threads);

static const R_CallMethodDef calls[] = {
    {"coxsurvey_holds_value", (DL_FUNC) &coxsurvey_holds_value, 2},
    {"coxsurvey_column_counts", (DL_FUNC) &coxsurvey_column_counts, 1},
    {"coxsurvey_write_records", (DL_FUNC) &coxsurvey_write_records, 4},
    {"coxsurvey_read_csv", (DL_FUNC) &coxsurvey_read_csv, 4},
    {NULL, NULL, 0}
};

void R_init_coxsurvey(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
