# Output layouts for the expected files of the end-to-end cases.
#
# A layout is written in the program's notation, for example
#   lay('/, 4X, "NBETA  = ", I10')
# and applied to a list of values:
#   out_write(f, lay(...), list(5L))
# Integers are R integers, reals R doubles, texts character strings. Every real
# that is written is checked against its rounding noise (see `num`): a value
# whose printed digits could flip under a tiny perturbation is recorded in
# `.flags`, and `finish_checks()` refuses to write the case when any was found.

.flags <- new.env()
.flags$list <- character(0)
.flags$context <- ""

flag <- function(msg) {
  .flags$list <- c(.flags$list, paste0(.flags$context, ": ", msg))
}

set_context <- function(s) .flags$context <- s

finish_checks <- function() {
  if (length(.flags$list) > 0) {
    cat(.flags$list, sep = "\n")
    stop(length(.flags$list), " printed value(s) too close to a rounding boundary; change the data")
  }
}

# A real with its absolute rounding noise: the largest difference expected
# between this value and the program's. The default noise is relative.
REL_NOISE <- 1e-12
num <- function(v, noise = REL_NOISE * abs(v), exact = FALSE) {
  structure(v, noise = noise, exact = exact, class = "num")
}

# ---------------------------------------------------------------- fields

stars <- function(w) strrep("*", w)
lpad <- function(s, w) if (nchar(s) >= w) s else paste0(strrep(" ", w - nchar(s)), s)
rpad <- function(s, w) if (nchar(s) >= w) substr(s, 1, w) else paste0(s, strrep(" ", w - nchar(s)))

f_I <- function(v, w, m = -1) {
  stopifnot(is.integer(v), !is.na(v))
  a <- abs(as.numeric(v))
  s <- sprintf("%.0f", a)
  if (m > 0 && nchar(s) < m) s <- paste0(strrep("0", m - nchar(s)), s)
  if (m == 0 && a == 0) s <- ""
  if (v < 0) s <- paste0("-", s)
  if (nchar(s) > w) return(stars(w))
  lpad(s, w)
}

f_F <- function(v, w, d) {
  if (!is.finite(v)) return(stars(w))
  s <- sprintf("%.*f", d, abs(v))
  neg <- v < 0
  need <- nchar(s) + neg
  if (need > w && substr(s, 1, 2) == "0.") {
    s <- substring(s, 2)
    need <- need - 1
  }
  if (need > w) return(stars(w))
  if (neg) s <- paste0("-", s)
  lpad(s, w)
}

# Ew.d without scale: 0.ddddE+xx; with scale 1: d.dddE+xx (d decimals).
f_E <- function(v, w, d, scale = 0) {
  if (!is.finite(v)) return(stars(w))
  a <- abs(v)
  nd <- if (scale == 1) d + 1 else d
  if (a == 0) {
    digits <- strrep("0", nd)
    ex <- 0
  } else {
    s <- sprintf("%.*e", nd - 1, a)
    parts <- strsplit(s, "e", fixed = TRUE)[[1]]
    digits <- gsub(".", "", parts[1], fixed = TRUE)
    ex <- as.integer(parts[2])
    if (scale != 1) ex <- ex + 1
  }
  stopifnot(abs(ex) <= 99)
  mant <- if (scale == 1) paste0(substr(digits, 1, 1), ".", substring(digits, 2)) else paste0("0.", digits)
  s <- paste0(mant, "E", if (ex < 0) "-" else "+", sprintf("%02d", abs(ex)))
  neg <- v < 0
  need <- nchar(s) + neg
  if (need > w && scale != 1) {
    s <- substring(s, 2)
    need <- need - 1
  }
  if (need > w) return(stars(w))
  if (neg) s <- paste0("-", s)
  lpad(s, w)
}

f_A <- function(v, w) {
  stopifnot(is.character(v), nchar(v) >= w)
  substr(v, 1, w)
}

# The field of a real, checked: its digits must not depend on the noise.
real_field <- function(x, fmt) {
  v <- as.numeric(unclass(x))
  noise <- attr(x, "noise")
  exact <- attr(x, "exact")
  if (is.null(noise)) noise <- REL_NOISE * abs(v)
  if (is.null(exact)) exact <- FALSE
  s <- fmt(v)
  if (!exact && is.finite(v)) {
    if (fmt(v - noise) != s || fmt(v + noise) != s)
      flag(sprintf("value %.17g (noise %.3g) prints as '%s' next to a boundary", v, noise, s))
    if (v != 0 && !grepl("*", s, fixed = TRUE) && !grepl("[1-9]", sub("E.*$", "", s)))
      flag(sprintf("value %.17g prints as zero '%s': its sign is noise", v, s))
  }
  s
}

# ---------------------------------------------------------------- layouts

lay <- function(s) {
  nodes <- list()
  open <- integer(0)
  last_top <- 0L
  has_values <- FALSE
  p <- 1L
  n <- nchar(s)
  ch <- function(i) substr(s, i, i)
  num_at <- function() {
    q <- p
    while (q <= n && grepl("[0-9]", ch(q))) q <- q + 1L
    v <- if (q > p) as.integer(substr(s, p, q - 1L)) else NA_integer_
    p <<- q
    v
  }
  add <- function(node) nodes[[length(nodes) + 1L]] <<- node
  while (p <= n) {
    c <- ch(p)
    if (c == " " || c == ",") { p <- p + 1L; next }
    if (c == "\"") {
      q <- regexpr("\"", substring(s, p + 1L), fixed = TRUE)
      stopifnot(q > 0)
      add(list(op = "LIT", lit = substr(s, p + 1L, p + q - 1L)))
      p <- p + q + 1L
      next
    }
    if (c == "/") { add(list(op = "SLASH")); p <- p + 1L; next }
    if (c == "$") { add(list(op = "DOLLAR")); p <- p + 1L; next }
    if (c == ")") {
      add(list(op = "CLOSE", open = open[length(open)]))
      open <- open[-length(open)]
      p <- p + 1L
      next
    }
    count <- NA_integer_
    if (grepl("[0-9]", c)) count <- num_at()
    while (ch(p) == " ") p <- p + 1L
    c <- toupper(ch(p))
    p <- p + 1L
    if (c == "X") { add(list(op = "SKIP", w = count)); next }
    if (c == "P") { add(list(op = "SCALE", w = count)); next }
    if (c == "T") { add(list(op = "TAB", w = num_at())); next }
    if (c == "(") {
      if (length(open) == 0) last_top <- length(nodes) + 1L
      add(list(op = "OPEN", rep = if (is.na(count)) 1L else count))
      open <- c(open, length(nodes))
      next
    }
    stopifnot(c %in% c("I", "F", "E", "A"))
    w <- num_at()
    d <- NA_integer_
    if (p <= n && ch(p) == ".") { p <- p + 1L; d <- num_at() }
    has_values <- TRUE
    node <- list(op = c, w = w, d = d)
    if (!is.na(count) && count > 1) {
      add(list(op = "OPEN", rep = count))
      at <- length(nodes)
      add(node)
      add(list(op = "CLOSE", open = at))
    } else {
      add(node)
    }
  }
  stopifnot(length(open) == 0)
  list(nodes = nodes, revert = if (last_top > 0) last_top else 1L, has_values = has_values)
}

# Apply a layout to values; returns list(lines, open) where open says the last
# line is left without its line end ($).
lay_apply <- function(L, vals) {
  lines <- character(0)
  buf <- character(0)  # characters of the current line
  pos <- 0L            # columns written before the cursor
  put <- function(s) {
    chars <- strsplit(s, "")[[1]]
    if (length(buf) < pos) buf <<- c(buf, rep(" ", pos - length(buf)))
    idx <- pos + seq_along(chars)
    buf[idx] <<- chars
    pos <<- pos + length(chars)
  }
  end_line <- function() {
    lines <<- c(lines, paste(buf, collapse = ""))
    buf <<- character(0)
    pos <<- 0L
  }
  stack_open <- integer(0)
  stack_left <- integer(0)
  nv <- length(vals)
  nxt <- 1L
  scale <- 0L
  keep_open <- FALSE
  pc <- 1L
  nodes <- L$nodes
  nn <- length(nodes)
  repeat {
    if (pc > nn) {
      if (nxt > nv || !L$has_values) break
      end_line()
      pc <- L$revert
      stack_open <- integer(0)
      stack_left <- integer(0)
      keep_open <- FALSE
      next
    }
    nd <- nodes[[pc]]
    op <- nd$op
    if (op == "LIT") { put(nd$lit); pc <- pc + 1L }
    else if (op == "SKIP") { pos <- pos + nd$w; pc <- pc + 1L }
    else if (op == "TAB") { pos <- nd$w - 1L; pc <- pc + 1L }
    else if (op == "SLASH") { end_line(); pc <- pc + 1L }
    else if (op == "DOLLAR") { keep_open <- TRUE; pc <- pc + 1L }
    else if (op == "SCALE") { scale <- nd$w; pc <- pc + 1L }
    else if (op == "OPEN") {
      stack_open <- c(stack_open, pc)
      stack_left <- c(stack_left, nd$rep)
      pc <- pc + 1L
    } else if (op == "CLOSE") {
      k <- length(stack_left)
      stack_left[k] <- stack_left[k] - 1L
      if (stack_left[k] > 0) {
        pc <- stack_open[k] + 1L
      } else {
        stack_open <- stack_open[-k]
        stack_left <- stack_left[-k]
        pc <- pc + 1L
      }
    } else {
      if (nxt > nv) break
      v <- vals[[nxt]]
      nxt <- nxt + 1L
      s <- switch(op,
        I = f_I(v, nd$w, if (is.na(nd$d)) -1 else nd$d),
        F = real_field(v, function(x) f_F(x, nd$w, nd$d)),
        E = real_field(v, function(x) f_E(x, nd$w, nd$d, scale)),
        A = f_A(v, nd$w))
      put(s)
      pc <- pc + 1L
    }
  }
  stopifnot(nxt > nv)  # every value was written
  lines <- c(lines, paste(buf, collapse = ""))
  list(lines = lines, open = keep_open)
}

# ---------------------------------------------------------------- files

# An output file being composed: its text so far.
out_new <- function() {
  e <- new.env()
  e$text <- character(0)
  e
}

out_write <- function(f, L, vals = list()) {
  if (is.character(L)) L <- lay(L)
  r <- lay_apply(L, vals)
  ends <- rep("\r\n", length(r$lines))
  if (r$open) ends[length(ends)] <- ""
  f$text <- c(f$text, paste0(r$lines, ends))
  invisible(f)
}

out_text <- function(f) paste(f$text, collapse = "")

save_file <- function(path, text) {
  con <- file(path, "wb")
  writeBin(charToRaw(text), con)
  close(con)
}

# A text blank-padded (or cut) to n characters.
txt <- function(s, n) rpad(s, n)
