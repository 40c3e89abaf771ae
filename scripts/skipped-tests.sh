#!/bin/sh
# Names each test that a ctest run skipped, with its reason, one line each:
# "skipped TEST: REASON". The skipped tests are those that ctest's output
# lists as "(Skipped)"; the reason is the test's own word in the build's
# Testing/Temporary/LastTest.log: GoogleTest's message after "Skipped", or
# else the last line of the test's output. The test command's summary shows
# these lines.
# Usage: skipped-tests.sh CTEST_OUTPUT BUILD_DIR
sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1" | while IFS= read -r test; do
	reason=$(awk -v test="$test" '
		$0 ~ /^[0-9]+\/[0-9]+ Test: / { mine = (substr($0, index($0, ": ") + 2) == test); next }
		!mine { next }
		/^Output:$/ { out = 1; next }
		/^<end of output>$/ { out = 0; next }
		!out { next }
		/^\[  SKIPPED \] / { grab = 0; next }
		/: Skipped$/ { grab = 1; said = ""; next }
		grab { said = said (said == "" ? "" : " ") $0; next }
		NF { last = $0 }
		END { print said != "" ? said : last }
	' "$2/Testing/Temporary/LastTest.log" 2>/dev/null)
	echo "skipped $test: ${reason:-no reason given}"
done
