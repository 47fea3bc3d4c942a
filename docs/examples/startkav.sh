#!/bin/sh
# Exports the BBS's users, lets the tracking program work on them, applies
# its changes and keeps a dated copy of the backup. Run it while the BBS is
# idle (from cron, or by hand).
#   BBS      the BBS directory (default /srv/bbs)
#   TRACKER  the command that runs the tracking program
#   KEEP     how many copies of USERS.BAC backups/ keeps (default 7; 0: none)
BBS=${BBS:-/srv/bbs}
TRACKER=${TRACKER:-kavwatch PROCESS}
KEEP=${KEEP:-7}
# Cron's PATH holds /usr/bin and /bin only: a build installed under
# /usr/local is found too.
case :$PATH: in
    *:/usr/local/bin:/usr/bin:/bin:*) ;;
    *) PATH=${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin ;;
esac
export PATH BBS TRACKER KEEP
case $KEEP in
    '' | *[!0-9]* | ??????????*)
        echo "startkav: KEEP must be a whole number of copies to keep, not '$KEEP'; nothing was done" >&2
        exit 1 ;;
esac

# Started by root in a directory that another account owns (the board's),
# the script starts again as that account before it does anything there, as
# kavusers does: so nothing the account puts in the directory can lead
# root's rights anywhere, and the tracking program runs as that account too.
# Root stays root in a directory of its own.
if [ "$(id -u)" = 0 ] && owner=$(stat -L -c %u -- "$BBS" 2>/dev/null) && [ "$owner" != 0 ]; then
    if ! account=$(getent passwd "$owner"); then
        echo "startkav: $BBS: owned by user id $owner, which has no entry in the user database, so a run as root cannot work as its owner (nothing was done)" >&2
        exit 2
    fi
    IFS=: read -r user _ _ group _ home _ <<EOF
$account
EOF
    if ! command -v setpriv >/dev/null || ! command -v setsid >/dev/null; then
        echo "startkav: setpriv and setsid (util-linux) are needed to work as $user, who owns $BBS; nothing was done" >&2
        exit 2
    fi
    case $0 in /*) self=$0 ;; *) self=$(pwd)/$0 ;; esac
    case $BBS in /*) ;; *) BBS=$(pwd)/$BBS ;; esac
    HOME=$home USER=$user LOGNAME=$user
    export HOME USER LOGNAME BBS
    # None of the account's programs gets root's terminal, from which any of
    # them could push keys into root's shell or read what root types next:
    # they work in a session of their own, with no controlling terminal (no
    # /dev/tty), their input is /dev/null, and their output and errors reach
    # root's through FIFOs in a folder of root's own, which root copies out.
    # A signal that stops root's script stops them too.
    pipes=$(mktemp -d) || exit 2
    trap 'rm -rf -- "$pipes"' EXIT
    mkfifo -- "$pipes/out" "$pipes/err" || exit 2
    cat <"$pipes/out" &
    cat <"$pipes/err" >&2 &
    setsid -w setpriv --reuid="$owner" --regid="$group" --init-groups -- /bin/sh -- "$self" \
        </dev/null >"$pipes/out" 2>"$pipes/err" &
    account_run=$!
    stopped=
    trap 'stopped=1; kill -s TERM -- "-$account_run" 2>/dev/null' HUP INT TERM
    wait "$account_run"
    status=$?
    # A wait that a signal cut short goes on until the account's programs
    # end (127: they had ended, and their status was taken).
    while [ -n "$stopped" ]; do
        stopped=
        wait "$account_run"
        again=$?
        [ "$again" = 127 ] || status=$again
    done
    wait
    exit "$status"
fi

cd "$BBS" || exit 1
top=$PWD
# The marker tells kavusers that this script started it. Only a marker this
# run made is removed: one that is there already, in any case of its letters
# as kavusers reads it, belongs to another run or to one that was cut short.
busy() {
    echo "startkav: $BBS/$1 is there already: another run is working, or one was cut short (remove it if none is); nothing was done" >&2
    exit 1
}
for marker in [Kk][Aa][Vv][Uu][Ss][Ee][Rr][Ss].[Tt][Mm][Pp]; do
    if [ -e "$marker" ] || [ -L "$marker" ]; then busy "$marker"; fi
done
# The marker is made under a name of its own (mode 0600, whatever the
# umask) and linked to its name: the link fails on a name that is there, of
# any kind, so a FIFO or a device put there is never opened, and of two runs
# only one makes it. The name of its own stays until the end, to tell this
# run's marker from one put in its place.
new=$(mktemp startkav.XXXXXX) || exit 1
trap 'rm -f -- "${copy_new-}" "${held_bac-}" "${held_bbs-}"; cd -- "$top" && if [ KAVUSERS.TMP -ef "$new" ]; then rm -f KAVUSERS.TMP; fi; rm -f -- "$new"' EXIT
trap 'exit 1' HUP INT TERM
if ! error=$(ln -T -- "$new" KAVUSERS.TMP 2>&1); then
    if [ -e KAVUSERS.TMP ] || [ -L KAVUSERS.TMP ]; then busy KAVUSERS.TMP; fi
    echo "startkav: $error; nothing was done" >&2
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

# USERS.BAC holds the users this update purged only until the next update,
# so a copy of it goes to backups/ (made 0700 when missing) under the time
# of the run in UTC, which sorts by age; the oldest beyond KEEP are removed.
# A copy is never more readable than the user file: it takes the user
# file's group and then its mode or ACL, or stays readable by its owner only.
no_copy() {
    echo "startkav: the update was done, but no copy of USERS.BAC was kept: $1" >&2
    exit 2
}
owner_only() {
    chmod 600 -- "$copy_new" || no_copy "$BBS/backups/$copy cannot be made readable by its owner only"
    echo "startkav: $BBS/backups/$copy: $1 (the script works as $(id -un)); it is readable by its owner only" >&2
}
# Each file is read from a second name in backups/, where no other account
# can change what a name stands for, and only once it was checked there to
# be a plain file of this account's own with no other name: an account that
# can write the BBS directory could otherwise swap in, between a look and
# the open, a link or a FIFO (which would hold the script forever), or a
# second name of another file, and have that opened, copied or its mode
# given to the copy.
own_file() {
    [ -f "$1" ] && ! [ -L "$1" ] && [ -O "$1" ] && [ "$(stat -c %h -- "$1")" = 2 ]
}
bac= bbs=
for name in USERS.BAC [Uu][Ss][Ee][Rr][Ss].[Bb][Aa][Cc]; do
    if [ -f "$name" ] && ! [ -L "$name" ]; then bac=$name; break; fi
done
for name in USERS.BBS [Uu][Ss][Ee][Rr][Ss].[Bb][Bb][Ss]; do
    if [ -f "$name" ] && ! [ -L "$name" ]; then bbs=$name; break; fi
done
if [ "$KEEP" -gt 0 ]; then
    [ -n "$bac" ] && [ -n "$bbs" ] || no_copy "USERS.BAC or USERS.BBS is missing"
    [ -e backups ] || [ -L backups ] || mkdir -m 700 backups || no_copy "$BBS/backups cannot be made"
fi
# The rest is done inside backups/, entered first and then checked: an
# account that can write the BBS directory may put a link to any directory
# at its name at any instant, but what the script has entered stays the
# directory it checked. That must be this account's own, in the BBS
# directory, and no other account may write it (or swap the copy's name).
if [ -e backups ] || [ -L backups ]; then
    if [ -L backups ] || ! cd -P -- backups 2>/dev/null || ! [ -O . ] || ! [ .. -ef "$top" ] \
        || [ -n "$(find . -maxdepth 0 -perm /022)" ]; then
        no_copy "$BBS/backups is not a directory of $(id -un)'s own that no other account may write"
    fi
    if [ "$KEEP" -gt 0 ]; then
        # ln -P makes the second name of whatever is at the name, a link
        # included, following none.
        held_bac=$(mktemp -u startkav.XXXXXX) && held_bbs=$(mktemp -u startkav.XXXXXX) \
            && ln -P -- "../$bac" "$held_bac" && ln -P -- "../$bbs" "$held_bbs" \
            || no_copy "$bac or $bbs cannot be linked into $BBS/backups"
        own_file "$held_bac" && own_file "$held_bbs" \
            || no_copy "$bac or $bbs is not a plain file of $(id -un)'s own with no other name"
        exec 3<"$held_bac" 4<"$held_bbs" || no_copy "$bac or $bbs cannot be opened"
        rm -f -- "$held_bac" "$held_bbs"
        stamp=$(date -u +%Y-%m-%dT%H%M%SZ)
        copy=USERS.BAC.$stamp
        n=1
        while [ -e "$copy" ] || [ -L "$copy" ]; do
            n=$((n + 1))
            copy=USERS.BAC.$stamp.$n
        done
        copy_new=$(mktemp startkav.XXXXXX) || no_copy "no file can be made in $BBS/backups"
        cat <&3 >"$copy_new" || no_copy "$bac cannot be copied"
        touch -r /dev/fd/3 -- "$copy_new"
        mode=$(stat -L -c %a /dev/fd/4)
        if ! chgrp -- "$(stat -L -c %g /dev/fd/4)" "$copy_new" 2>/dev/null; then
            owner_only "the group of $bbs could not be given to it"
        elif [ "$(ls -ldL /dev/fd/4 | cut -c11)" = + ]; then
            # An ACL: all of it, or none of the group class.
            { command -v getfacl && command -v setfacl; } >/dev/null \
                && getfacl -p /dev/fd/4 | setfacl --set-file=- -- "$copy_new" \
                || owner_only "the ACL of $bbs could not be given to it"
        elif chmod "$(printf %o $((0$mode & 0666)))" -- "$copy_new"; then
            # A default ACL of backups/ gives a new file entries of its own.
            if [ "$(ls -ld -- "$copy_new" | cut -c11)" = + ] && ! setfacl -b -- "$copy_new"; then
                owner_only "the ACL backups/ gives new files could not be removed"
            fi
        else
            owner_only "the mode of $bbs could not be given to it"
        fi
        ln -T -- "$copy_new" "$copy" || no_copy "$BBS/backups/$copy cannot be made"
    fi
    set -- USERS.BAC.[0-9]*
    [ -e "$1" ] || set --
    while [ "$#" -gt "$KEEP" ]; do
        rm -f -- "$1" || exit 2
        shift
    done
fi
