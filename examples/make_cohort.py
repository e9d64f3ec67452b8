#!/usr/bin/env python3
"""Write cohort.dat, the synthetic survey cohort of the bundled example.

A household health survey sampled 8 strata (four regions, urban and rural),
two to five PSUs (counties) in each stratum and about a hundred adults in each
PSU, with unequal selection probabilities. The adults were interviewed at
baseline and then followed for incident coronary heart disease (CHD), with a
yearly examination that measured the blood pressure and asked about smoking.

Every line of cohort.dat is one year (or the last part of a year) of follow-up
of one adult: the interval (TSTART, TSTOP] in years since the baseline
interview, with the covariates as measured at the start of that year. Lines
are grouped by stratum, by PSU within stratum and by subject within PSU, and a
subject's lines follow each other in time. The columns:

     1  STRAT   stratum, 1..8
     2  PSU     PSU (county) within the stratum, numbered from 1 in each stratum
     3  ID      subject identifier
     4  WT      sampling weight (the same on every line of a subject)
     5  TSTART  start of the interval, years since baseline
     6  TSTOP   end of the interval
     7  CHD     number of CHD events at TSTOP (0 or 1)
     8  SEX     1 male, 2 female
     9  AGE50   age at baseline minus 50, in years
    10  MALE    1 male, 0 female
    11  SBP10   (systolic blood pressure - 130) / 10 at the start of the year;
                -9999 when that examination did not measure it
    12  SMOKE   1 current smoker at the start of the year, 0 not;
                -9999 when not asked
    13  DIAB    1 diabetes at baseline, 0 not
    14  OLD60   1 aged 60 or more at baseline, 0 not

The numbers are invented; only the fixed seed below makes them.
Run: python3 make_cohort.py [output-file]   (default: cohort.dat beside this script)
"""

import math
import os
import random
import sys

SEED = 20240611
MISSING = -9999

# Stratum: (number of PSUs, base weight). Rural strata were oversampled, so
# their weights are smaller.
STRATA = [(4, 2400.0), (3, 900.0), (5, 2100.0), (2, 750.0),
          (4, 1900.0), (3, 820.0), (2, 2600.0), (4, 1000.0)]

# Log hazard ratios used to simulate CHD; hazards per year.
B_AGE = 0.055     # per year of age at baseline
B_MALE = 0.45
B_SBP = 0.20      # per 10 mmHg
B_SMOKE = 0.60
B_DIAB = 0.70
BASE = {1: 0.0060, 2: 0.0035}   # by sex, for a 50-year-old with SBP 130
SHAPE = {1: 1.05, 2: 1.35}      # the women's baseline hazard rises faster
LOSS = 0.025                    # loss to follow-up per year


def fmt(x, d):
    s = "%.*f" % (d, x)
    return "0." + "0" * d if s == "-0." + "0" * d else s


def subject(rng):
    male = 1 if rng.random() < 0.48 else 0
    age = int(rng.triangular(35, 80, 50))
    diab = 1 if rng.random() < 0.04 + 0.004 * max(0, age - 40) + 0.02 * male else 0
    sbp = rng.gauss(121 + 0.55 * (age - 50) + 4 * male + 5 * diab, 14)
    smoke = 1 if rng.random() < (0.30 if male else 0.22) - 0.004 * max(0, age - 50) else 0
    # recruited over four years, study closed 12 years after the first interview
    end = 12.0 - rng.uniform(0.0, 4.0)
    lost = rng.expovariate(LOSS)
    return male, age, diab, sbp, smoke, min(end, lost)


def follow_up(rng, male, age, diab, sbp, smoke, end):
    """Yield (start, stop, event, sbp10, smoke) for the years of one subject."""
    sex = 1 if male else 2
    year = 0
    while True:
        start = float(year)
        stop = min(year + 1.0, end)
        if stop <= start:
            return
        sbp10_cov = (round(sbp) - 130) / 10.0
        lp = (B_AGE * (age - 50) + B_MALE * male + B_SBP * sbp10_cov
              + B_SMOKE * smoke + B_DIAB * diab)
        # Weibull baseline: cumulative hazard BASE * t**SHAPE, inverted in the year
        k, lam = SHAPE[sex], BASE[sex] * math.exp(lp)
        u = rng.expovariate(1.0)
        t_event = (start ** k + u / lam) ** (1.0 / k)
        sbp10 = MISSING if rng.random() < 0.012 else sbp10_cov
        smk = MISSING if rng.random() < 0.006 else smoke
        if t_event < stop:
            t = round(t_event, 2)
            t = max(t, start + 0.01)
            yield start, t, 1, sbp10, smk
            return
        t = round(stop, 2)
        if t <= start:
            return
        yield start, t, 0, sbp10, smk
        if stop >= end:
            return
        year += 1
        sbp += rng.gauss(0.6, 5.0)
        if smoke and rng.random() < 0.08:
            smoke = 0
        elif not smoke and rng.random() < 0.004:
            smoke = 1


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "cohort.dat")
    rng = random.Random(SEED)
    lines = []
    ident = 10000
    for h, (npsu, base) in enumerate(STRATA, start=1):
        for j in range(1, npsu + 1):
            psu_factor = rng.uniform(0.8, 1.25)
            for _ in range(rng.randint(80, 140)):
                ident += 1
                wt = round(base * psu_factor * rng.uniform(0.7, 1.4), 2)
                male, age, diab, sbp, smoke, end = subject(rng)
                sex = 1 if male else 2
                for start, stop, chd, sbp10, smk in follow_up(rng, male, age, diab, sbp, smoke, end):
                    lines.append(" ".join([
                        str(h), str(j), str(ident), fmt(wt, 2), fmt(start, 2), fmt(stop, 2),
                        str(chd), str(sex), str(age - 50), str(male),
                        str(MISSING) if sbp10 == MISSING else fmt(sbp10, 1),
                        str(smk), str(diab), "1" if age >= 60 else "0"]))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
