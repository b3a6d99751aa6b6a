#!/bin/sh
# Reports one scenario of the virtual USB bench from the verdicts the guest wrote.
#   verdict.sh RESULTS NAME
results=$1 name=$2
line=$(grep -a "^[A-Z]* $name\b" "$results/verdicts" 2>/dev/null | head -n 1)
if [ -z "$line" ]; then
  echo "no verdict for $name: the guest did not come to it (see $results/../console.log)"
  exit 1
fi
echo "$line"
case $line in PASS*) exit 0 ;; *) exit 1 ;; esac
