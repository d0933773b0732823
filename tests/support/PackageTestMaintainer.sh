# The maintainer the package test's packages carry, by which it knows its own: sourced by
# tests/PackageTest.sh and by scripts/test.sh, which has them built for it.
package_test_maintainer="Zentrel package test <package-test@zentrel.invalid>"
