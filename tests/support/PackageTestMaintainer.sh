# shellcheck shell=bash
# The maintainer the package test's packages carry, by which it knows its own: sourced by
# tests/packaging/PackageTest.sh and by scripts/test.sh, which has them built for it.
# shellcheck disable=SC2034 # read by the scripts that source this file
package_test_maintainer="Zentrel package test <package-test@zentrel.invalid>"
