#!/usr/bin/env python3
"""Write many.dat: the bundled example's cohort.dat with eight more columns,
for the figures of many blocks and many covariates in the user guide.

    15  BLK28    block of 28: the subject identifier mod 28, plus 1
    16  BLK200   block of 200: the identifier mod 200, plus 1
    17  AGE2     AGE50 squared / 100
    18  SBPSMK   SBP10 x SMOKE (-9999 when either is missing)
    19  NOISE1   three standard normal values per subject, unrelated to
    20  NOISE2   the outcome
    21  NOISE3
    22  RARE     1 for the subjects whose identifier is a multiple of 600
                 (five of them), else 0: a hazard ratio with a wide interval

Run: python3 add_columns.py cohort.dat many.dat (fixed seed: the same file
every time).
"""
import random
import sys

random.seed(7)
noise = {}
with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
    for line in src:
        f = line.split()
        sid = int(f[2])
        if sid not in noise:
            noise[sid] = [round(random.gauss(0, 1), 3) for _ in range(3)]
        age, sbp, smk = float(f[8]), float(f[10]), float(f[11])
        sbpsmk = -9999 if sbp == -9999 or smk == -9999 else round(sbp * smk, 3)
        f += [str(sid % 28 + 1), str(sid % 200 + 1), str(round(age * age / 100, 4)), str(sbpsmk)]
        f += [str(x) for x in noise[sid]] + ["1" if sid % 600 == 0 else "0"]
        out.write(" ".join(f) + "\n")
