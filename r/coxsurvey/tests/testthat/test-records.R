# The data file's numbers read back as the same doubles.

test_that("the writer keeps every bit and the row order", {
    v <- c(0.1, 1 / 3, -2 / 3, 1e-300, 5e-324, 1.7976931348623157e308, -(2^53 - 1), 2^53, 2^60,
           123456789012.5, 0, -0, 1e15 + 0.3, pi * 1e-10, -1, 42)
    cols <- list(v, rev(v), v * 3)
    ord <- c(3L, 1L, 2L, 16:4)
    f <- tempfile()
    on.exit(unlink(f))
    .Call(coxsurvey:::coxsurvey_write_records, f, cols, ord, 2L)
    back <- matrix(scan(f, quiet = TRUE), ncol = 3, byrow = TRUE)
    expect_identical(back, cbind(v, rev(v), v * 3)[ord, ], ignore_attr = TRUE)
    expect_equal(length(readLines(f)), length(ord))
})

test_that("a finite population correction and a single-PSU mode reach the variance", {
    skip_if_not(have_program())
    des <- pbc_fpc_design()
    f <- Surv(time, death) ~ age + log(bili)
    ref <- svycoxph_ref(f, des)
    fit <- svycox(f, des)
    expect_as_svycoxph(fit, ref, des)
    # a subpopulation with a stratum whose PSUs lie outside it
    sub <- subset(des, !(stratum == 2 & psu > 2))
    expect_as_svycoxph(svycox(f, sub), svycoxph_ref(f, sub), sub)
})

test_that("the residuals reader gives back every bit, missing fields as NA, rows where they go", {
    v <- c(0.1, 1 / 3, -2 / 3, 1e-300, 5e-324, 2.003528996709387, pi * 1e-10, -1, 42, 123456789.123)
    f <- tempfile(fileext = ".csv")
    on.exit(unlink(f))
    body <- vapply(seq_along(v), function(i)
        paste(i, sprintf("%.17g", v[i]), if (i %% 3 == 0) "" else sprintf("%.17g", -v[i]), sep = ","), "")
    writeBin(charToRaw(paste0(c("\"line\",\"value\",\"other\"", body), "\r\n", collapse = "")), f)
    # line k to row map[k]; 0 leaves it out; row 11 gets no line
    map <- c(3L, 1L, 2L, 0L, 10:5)
    got <- .Call(coxsurvey:::coxsurvey_read_csv, f, map, 11, 2L)
    expect_equal(names(got), c("line", "value", "other"))
    keep <- map > 0
    want <- rep(NA_real_, 11)
    want[map[keep]] <- v[keep]
    expect_identical(got$value, want)
    other <- -v
    other[seq_along(v) %% 3 == 0] <- NA
    want[map[keep]] <- other[keep]
    expect_identical(got$other, want)
    expect_identical(got$line[map[keep]], as.numeric(which(keep)))
    expect_error(.Call(coxsurvey:::coxsurvey_read_csv, f, map[-1], 11, 1L), "more record lines")
    expect_error(.Call(coxsurvey:::coxsurvey_read_csv, f, c(map, 11L), 11, 1L), "fewer record lines")
})
