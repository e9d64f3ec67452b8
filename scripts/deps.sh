# What the build scripts share (they source this file): the Debian packages
# they install when missing, and the CMake switches they all pass.

# Installs the Debian packages named as arguments that are not installed yet.
install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
BUILD_PACKAGES=(cmake make g++ libboost-math-dev libboost-dev pkg-config libcairo2-dev fonts-dejavu-core nlohmann-json3-dev)
# librsvg2-bin (rsvg-convert) and poppler-utils (pdftoppm): the plotter's SVG and PDF
# read back by other renderers.
TEST_PACKAGES=(googletest libgtest-dev libexpat1-dev time librsvg2-bin poppler-utils)
# libclang-rt-14-dev: its version must match the clang package's (clang-14 on
# Debian 12); with another clang, take the libclang-rt-N-dev of its version N.
CLANG_PACKAGES=(clang libclang-rt-14-dev)
# The R package of r/coxsurvey (its C code built with the g++ set-up above):
# R, the survey packages it is compared with, jsonlite for the results file, testthat.
R_PACKAGES=(r-base-core r-cran-survival r-cran-survey r-cran-jsonlite r-cran-testthat)

# Warnings as errors when WERROR=1 (CI), off otherwise; always given, so that a
# build directory never keeps the setting of an earlier run.
werror_option() {
    if [ "${WERROR:-0}" = 1 ]; then echo -DCOXSURVEY_WERROR=ON; else echo -DCOXSURVEY_WERROR=OFF; fi
}
