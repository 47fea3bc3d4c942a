#!/bin/sh
# Exports the BBS's users, lets the tracking program work on them and applies
# its changes. Run it while the BBS is idle (from cron, or by hand).
#   BBS      the BBS directory (default /srv/bbs)
#   TRACKER  the command that runs the tracking program
BBS=${BBS:-/srv/bbs}
TRACKER=${TRACKER:-kavwatch PROCESS}
# Cron's PATH holds /usr/bin and /bin only: a build installed under
# /usr/local is found too.
PATH=${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin
export PATH

cd "$BBS" || exit 1
# The marker tells kavusers that this script started it. Only a marker this
# run made is removed: one that is there already, in any case of its letters
# as kavusers reads it, belongs to another run or to one that was cut short,
# and noclobber keeps two runs from both making it.
for marker in [Kk][Aa][Vv][Uu][Ss][Ee][Rr][Ss].[Tt][Mm][Pp]; do
    if [ -e "$marker" ] || [ -L "$marker" ]; then
        echo "startkav: $BBS/$marker is there already: another run is working, or one was cut short (remove it if none is); nothing was done" >&2
        exit 1
    fi
done
(set -C; : >KAVUSERS.TMP) || exit 1
trap 'rm -f KAVUSERS.TMP' EXIT
trap 'exit 1' HUP INT TERM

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
