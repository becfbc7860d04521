#!/bin/sh
# The Windows programs on a FAT file system, which has no hard links: the loader makes the
# backup from a flushed copy of the song, two loads keep the previous song as the backup
# each time, and nothing else is left behind. The image is mounted through FUSE (fusefat);
# where that cannot be done, or the mount could not be taken away again, the test is
# skipped. A mount still in the mount table at the end fails it.
#   windows-fat.sh WORK_DIR MKSONG QUILDEX MARVOLN WINE_COMMAND...
set -eu
work=$1 mksong=$2 quildex=$3 marvoln=$4
shift 4
PATH=$PATH:/usr/sbin:/sbin  # mkfs.vfat, where a normal user's PATH has it not
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v mkfs.vfat >/dev/null || skip "no mkfs.vfat (dosfstools)"
command -v fusefat >/dev/null || skip "no fusefat"
[ -w /dev/fuse ] || skip "no /dev/fuse to mount with"
[ -r /proc/self/mountinfo ] || skip "no mount table (/proc/self/mountinfo) to see the mount gone"
# A normal user unmounts through fusermount, which refuses where /etc/mtab is missing.
[ "$(id -u)" = 0 ] || [ -r /etc/mtab ] ||
  skip "a normal user's fusermount cannot unmount without /etc/mtab;" \
    "as root, ln -s ../proc/self/mounts /etc/mtab"

rm -rf "$work"
mkdir -p "$work/fat"
fat=$(cd "$work/fat" && pwd -P)
# The table writes a backslash and a space in a mount point as \134 and \040.
mounted() {
  dir=$(printf '%s' "$fat" | sed 's/\\/\\134/g; s/ /\\040/g') \
    awk '$5 == ENVIRON["dir"] { found = 1 } END { exit !found }' /proc/self/mountinfo
}
unmount() {
  cd /
  fusermount -u "$fat" 2>/dev/null || umount "$fat" 2>/dev/null || :
  mounted || return 0
  fusermount -u -z "$fat" 2>/dev/null || umount -l "$fat" 2>/dev/null || :
  echo "FAIL: the FAT image stayed mounted at $fat" >&2
  exit 1
}
mkfs.vfat -C "$work/fat.img" 8192 >/dev/null
trap unmount EXIT
fusefat -o rw+ "$work/fat.img" "$fat" >/dev/null 2>&1 || skip "fusefat cannot mount here"
cd "$fat"

"$@" "$mksong" -v 2 -l 3000 -s 1 b.SNG
"$@" "$mksong" -v 2 -l 300 -s 2 a.SNG
ln b.SNG link 2>/dev/null && skip "this file system makes hard links"
echo y | "$@" "$quildex" a 3 >../save.log 2>&1 || { cat ../save.log; fail "the save failed"; }
for track in 5 6; do
  cp b.SNG ../before
  echo y | "$@" "$marvoln" b "$track" a.TR3 >../load.log 2>&1 ||
    { cat ../load.log; fail "the load into track $track failed"; }
  cmp -s b.BAK ../before || fail "b.BAK is not the song as it was before track $track"
  cmp -s b.SNG ../before && fail "b.SNG did not change"
  [ "$(ls -A | tr '\n' ' ')" = "a.SNG a.TR3 b.BAK b.SNG " ] || fail "left: $(ls -A)"
done
echo "two loads on FAT, each backup the song as it was"
