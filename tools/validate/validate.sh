#!/usr/bin/env bash
# Cross-validation of coxsurvey against R's survival and survey packages.
#
#   tools/validate/validate.sh [--ties=efron] [--regenerate] [--program FILE] [--keep DIR] [--table FILE] [case ...]
#
#   --ties=efron   run the program with --ties=efron and compare with
#                  reference_efron.txt (R's fits with ties = "efron")
#   --regenerate   rebuild the inputs and reference values under tests/reference/ first
#   --program FILE the coxsurvey to check (default: built here in build-validate/)
#   --keep DIR     run in DIR (a new directory) and keep the outputs there
#   --table FILE   also write the comparison (Markdown) to FILE
#
# Runs the program on every case (or the cases named) in a fresh directory and
# compares its print, estimates and hazard files and its results files (JSON
# and CSV, read back in R) with the reference values; exits with status 1 when
# a value is outside the tolerance.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
here="$top/tools/validate"
. "$top/scripts/deps.sh"

regen=0 prog="" keep="" table="" ties=()
cases=()
while [ $# -gt 0 ]; do
    case "$1" in
        --regenerate) regen=1 ;;
        --ties=efron) ties=(--ties=efron) ;;
        --program) prog=$2; shift ;;
        --keep) keep=$2; shift ;;
        --table) table=$2; shift ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) cases+=("$1") ;;
    esac
    shift
done

install_missing r-base-core r-cran-survival r-cran-survey r-cran-jsonlite
if [ "$regen" = 1 ]; then
    Rscript "$here/make_reference.R" "${ties[@]}" "${cases[@]}"
fi
# the reference values the R scripts read
if [ ${#ties[@]} -gt 0 ]; then
    export COXSURVEY_REFERENCE=reference_efron.txt
else
    export COXSURVEY_REFERENCE=reference.txt
fi

if [ -z "$prog" ]; then
    install_missing "${BUILD_PACKAGES[@]}"
    cmake -S "$top" -B "$top/build-validate" -DCMAKE_BUILD_TYPE=Release -DCOXSURVEY_TESTS=OFF > /dev/null
    cmake --build "$top/build-validate" --target coxsurvey -j "$(nproc)" > /dev/null
    prog="$top/build-validate/coxsurvey"
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

if [ -n "$keep" ]; then
    mkdir -p "$(dirname "$keep")"
    mkdir "$keep"   # fails when it exists: the program never overwrites its outputs
    out=$(cd "$keep" && pwd)
else
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi

if [ ${#cases[@]} -eq 0 ]; then
    for par in "$top"/tests/reference/*/*.par; do
        c=$(basename "$par" .par)
        [ -f "$top/tests/reference/$c/$COXSURVEY_REFERENCE" ] && cases+=("$c")
    done
fi
for c in "${cases[@]}"; do
    mkdir -p "$out/$c"
    cp "$top/tests/reference/$c/$c.dat" "$top/tests/reference/$c/$c.par" "$out/$c/"
    (cd "$out/$c" && "$prog" "${ties[@]}" --results="$c.json" "$c.par" > screen.txt 2> stderr.txt)
    # the CSV form of the results file, from a second run beside the first
    mkdir -p "$out/$c/csv"
    cp "$top/tests/reference/$c/$c.dat" "$top/tests/reference/$c/$c.par" "$out/$c/csv/"
    (cd "$out/$c/csv" && "$prog" "${ties[@]}" --quiet --results="$c.csv" "$c.par" > /dev/null 2>&1)
done

status=0
# the results files, read back in R (jsonlite, read.csv), against the reference values
Rscript "$here/results.R" "$out" "${cases[@]}" || status=$?
if [ -n "$table" ]; then
    Rscript "$here/compare.R" "$out" "${cases[@]}" | tee "$table" || status=$?
else
    Rscript "$here/compare.R" "$out" "${cases[@]}" || status=$?
fi
exit $status
