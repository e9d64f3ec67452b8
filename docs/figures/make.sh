#!/usr/bin/env bash
# Draws the figures of the user guide's section 14 into docs/figures/: the
# bundled example's, and those of many blocks and many covariates from
# many.dat (the example's data with eight more columns, add_columns.py).
# Needs the build (scripts/run or scripts/test) and python3.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fig="$top/docs/figures"
bin="$top/build/coxsurvey"
plot="$top/build/plot/coxsurvey-plot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$top/examples/cohort.par" "$top/examples/cohort.dat" "$fig/many.par" "$fig/cohort-labels.txt" \
    "$fig/cohort-profiles.txt" "$fig/many-profiles.txt" .
python3 "$fig/add_columns.py" cohort.dat many.dat
"$bin" --results=cohort.json cohort.par > /dev/null
"$bin" --results=many.json many.par > /dev/null
# Small files for the guide: 110 dpi instead of the default 300.
"$plot" --dpi=110 --model=all cohort.json cohort.haz -o cohort.png > /dev/null
"$plot" --dpi=110 --size=single --labels=cohort-labels.txt --time-label='Years since baseline' \
    --title='CHD incidence by sex' --model=2 cohort.json cohort.haz -o labelled.png
"$plot" --dpi=110 --model=1 many.json many.haz -o blocks28.png > /dev/null
"$plot" --dpi=110 --model=2 many.json many.haz -o blocks200.png > /dev/null
"$plot" --dpi=110 --model=3 many.json -o covariates.png > /dev/null
# The survival curves and the diagnostics, from a second run of each with
# the checking options (the first run's print, estimates and hazard files
# out of its way).
rm -f cohort.prt cohort.est cohort.haz many.prt many.haz
"$bin" --results=checks.json --predict=cohort-profiles.txt --ph-test --residuals=residuals.csv cohort.par 2> /dev/null > /dev/null
"$bin" --results=many-checks.json --predict=many-profiles.txt --ph-test --residuals=many-residuals.csv many.par \
    2> /dev/null > /dev/null
"$plot" --dpi=110 --survival --model=2 --labels=cohort-labels.txt --time-label='Years since baseline' \
    --risk-table=0,2,4,6,8,10,12 checks.json -o survival.png > /dev/null
"$plot" --dpi=110 --survival --size=single --model=1 --risk-table=0,4,8,12 checks.json -o survival-single.png > /dev/null
"$plot" --dpi=110 --ph --model=1 --labels=cohort-labels.txt checks.json residuals.csv -o ph.png > /dev/null
"$plot" --dpi=110 --survival --model=1 --risk-table=0,4,8,12 many-checks.json -o survival28.png > /dev/null
"$plot" --dpi=110 --ph --model=3 many-checks.json many-residuals.csv -o ph12.png > /dev/null
cp cohort-forest-1.png cohort-hazard-2.png labelled-forest-2.png labelled-hazard-2.png \
    blocks28-hazard-1.png blocks200-hazard-2.png covariates.png \
    survival.png survival-single.png ph.png survival28.png ph12.png "$fig/"
