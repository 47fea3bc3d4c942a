#!/bin/sh
# Exports the BBS's users, lets the tracking program work on them and applies
# its changes. Run it while the BBS is idle (from cron, or by hand).
#   BBS      the BBS directory (default /srv/bbs)
#   TRACKER  the command that runs the tracking program
BBS=${BBS:-/srv/bbs}
TRACKER=${TRACKER:-kavwatch PROCESS}

cd "$BBS" || exit 1
# The marker tells kavusers that this script started it. Only a marker this
# script made is removed at its end: one that is already there is another
# script's, which may still be at work.
made_marker=
trap '[ -z "$made_marker" ] || rm -f KAVUSERS.TMP' EXIT
trap 'exit 1' HUP INT TERM
if (set -C && : >KAVUSERS.TMP) 2>/dev/null; then
    made_marker=yes
elif [ ! -f KAVUSERS.TMP ]; then
    echo "startkav: cannot make KAVUSERS.TMP in $BBS" >&2
    exit 1
fi

kavusers READ
status=$?
if [ "$status" -ne 0 ]; then
    echo "startkav: kavusers READ ended with status $status; nothing was changed" >&2
    exit "$status"
fi

$TRACKER
status=$?
if [ "$status" -ne 0 ]; then
    echo "startkav: the tracking program ended with status $status; no update" >&2
    exit "$status"
fi

kavusers UPDATE
status=$?
if [ "$status" -ne 0 ]; then
    echo "startkav: kavusers UPDATE ended with status $status" >&2
    exit "$status"
fi
