#!/bin/sh
# A 1 MiB disk for the end-to-end suites: a tmpfs mounted on FOLDER.
#
#   small_disk.sh mount FOLDER     mounts it and writes FOLDER/mounted; where the system
#                                  refuses the mount, FOLDER/unavailable.txt says why
#   small_disk.sh unmount FOLDER   unmounts it
#
# Both exit 0: a machine that cannot mount makes the tests that need the disk skip, saying why.
set -u
action=$1
folder=$2
case "$action" in
  mount)
    umount "$folder" 2>/dev/null
    rm -rf "$folder"
    mkdir -p "$folder" || exit 1
    if reason=$(mount -t tmpfs -o size=1m,mode=0777 selfx-small-disk "$folder" 2>&1); then
      echo "a 1 MiB tmpfs" >"$folder/mounted"
    else
      echo "cannot mount a tmpfs here: $reason" >"$folder/unavailable.txt"
    fi
    ;;
  unmount)
    umount "$folder" 2>/dev/null
    rm -rf "$folder"
    ;;
  *)
    echo "usage: small_disk.sh mount|unmount FOLDER" >&2
    exit 2
    ;;
esac
exit 0
