#!/bin/sh
# The private server's synthesizer: records one text (or one part of it) as
#   said <message> <language> <rate> <text as hex>
# and, once it has "spoken" (at once, or when the hold file goes), "done <message>". The output
# module runs each message in a process group of its own, so the group id tells messages apart.
dir=$1
group=$(cut -d' ' -f5 /proc/$$/stat)
text=$(printf '%s' "$4" | od -An -v -tx1 | tr -d ' \n')
printf 'said %s %s %s %s\n' "$group" "${2:--}" "${3:--}" "${text:--}" >> "$dir/spoken.log"
while [ -e "$dir/hold" ]; do sleep 0.02; done
printf 'done %s\n' "$group" >> "$dir/spoken.log"
