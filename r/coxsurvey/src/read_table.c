/* The program's residuals file read back: a line of column names, then one
 * line of numbers per record, separated by commas (an empty field, or one
 * that is not a number, is missing), lines ending in LF or CR LF. Blocks of
 * lines are parsed in parallel (OpenMP, when the compiler has it). */
#include <R.h>
#include <Rinternals.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#define CHUNK (32 << 20)

/* One line's fields into row r of the columns; the line ends at its '\n'. */
static void parse_line(const char *p, const char *end, double **col, int ncol, R_xlen_t r)
{
    for (int j = 0; j < ncol; ++j) {
        double v = NA_REAL;
        if (p < end && *p != ',' && *p != '\r') {
            char *e;
            double x = strtod(p, &e);
            if (e != p) v = x;
            p = e;
        }
        while (p < end && *p != ',') ++p;
        if (p < end) ++p;
        col[j][r] = v;
    }
}

/* path: the file; map: for its k-th record line, the 1-based row of the
 * result it goes to (0: left out); nrow: the rows of the result, which are
 * NA where no line goes; threads: how many threads to parse with. Returns a
 * list of numeric columns named by the file's first line. */
SEXP coxsurvey_read_csv(SEXP path, SEXP map, SEXP nrow, SEXP threads)
{
    FILE *f = fopen(CHAR(asChar(path)), "rb");
    if (f == NULL) error("cannot open '%s': %s", CHAR(asChar(path)), strerror(errno));
    char *buf = malloc(CHUNK + 1);
    if (buf == NULL) {
        fclose(f);
        error("not enough memory to read '%s'", CHAR(asChar(path)));
    }
    size_t have = fread(buf, 1, CHUNK, f);
    char *nl = memchr(buf, '\n', have);
    if (nl == NULL) {
        free(buf);
        fclose(f);
        error("'%s' has no line of column names", CHAR(asChar(path)));
    }
    /* the names: fields of the first line, their quotes taken off */
    int ncol = 1;
    for (char *p = buf; p < nl; ++p) if (*p == ',') ++ncol;
    SEXP names = PROTECT(allocVector(STRSXP, ncol));
    const char *s = buf;
    for (int j = 0; j < ncol; ++j) {
        const char *e = s;
        while (e < nl && *e != ',') ++e;
        const char *a = s, *b = e;
        if (b > a && b[-1] == '\r') --b;
        if (b - a >= 2 && *a == '"' && b[-1] == '"') { ++a; --b; }
        SET_STRING_ELT(names, j, mkCharLen(a, (int) (b - a)));
        s = e + 1;
    }
    R_xlen_t n = (R_xlen_t) asReal(nrow), nmap = XLENGTH(map);
    const int *m = INTEGER(map);
    int nt = asInteger(threads);
    if (nt < 1) nt = 1;
    SEXP out = PROTECT(allocVector(VECSXP, ncol));
    double **col = (double **) R_alloc(ncol, sizeof(double *));
    for (int j = 0; j < ncol; ++j) {
        SET_VECTOR_ELT(out, j, allocVector(REALSXP, n));
        col[j] = REAL(VECTOR_ELT(out, j));
        for (R_xlen_t i = 0; i < n; ++i) col[j][i] = NA_REAL;
    }
    setAttrib(out, R_NamesSymbol, names);
    size_t start = (size_t) (nl + 1 - buf);
    R_xlen_t line = 0;
    size_t cap = 1 << 16;
    size_t *at = malloc(cap * sizeof(size_t));
    int failed = at == NULL;
    while (!failed) {
        /* the whole lines of the buffer, then the rest moved to its front */
        size_t nlines = 0;
        for (char *p = buf + start; !failed && (p = memchr(p, '\n', have - (size_t) (p - buf))) != NULL; ++p) {
            if (nlines + 1 >= cap) {
                size_t *more = realloc(at, 2 * cap * sizeof(size_t));
                if (more == NULL) { failed = 1; break; }
                at = more;
                cap *= 2;
            }
            at[nlines++] = (size_t) (p - buf);
        }
        if (failed) break;
        if (line + (R_xlen_t) nlines > nmap) { failed = 2; break; }
#ifdef _OPENMP
#pragma omp parallel for num_threads(nt) schedule(static)
#endif
        for (size_t k = 0; k < nlines; ++k) {
            int row = m[line + (R_xlen_t) k];
            if (row < 1 || row > n) continue;
            size_t from = k == 0 ? start : at[k - 1] + 1;
            parse_line(buf + from, buf + at[k], col, ncol, row - 1);
        }
        line += (R_xlen_t) nlines;
        size_t used = nlines > 0 ? at[nlines - 1] + 1 : start;
        memmove(buf, buf + used, have - used);
        have -= used;
        start = 0;
        size_t got = fread(buf + have, 1, CHUNK - have, f);
        if (got == 0) break;
        have += got;
    }
    free(buf);
    free(at);
    fclose(f);
    if (failed == 1) error("not enough memory to read '%s'", CHAR(asChar(path)));
    if (failed == 2 || line != nmap)
        error("'%s' has %s record lines than the data file", CHAR(asChar(path)), failed == 2 ? "more" : "fewer");
    UNPROTECT(2);
    return out;
}
