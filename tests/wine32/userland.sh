#!/usr/bin/env bash
# 32-bit Wine for the tests: an i386 Debian 12 userland with Wine in it, run
# through QEMU's user-mode emulator, since this kernel executes no 32-bit
# Linux programs. Made once per machine and kept outside the checkout.
#
#   bash tests/wine32/userland.sh make     make what is missing (as root)
#   bash tests/wine32/userland.sh check    exit 0 when all is in place
#
# ZEMTAR_I386_DIR (/var/cache/zemtar-i386) holds:
#   qemu/      qemu-i386 from Debian 13's qemu-user (QEMU 10: Debian 12's 7.2
#              spends a minute starting each Wine process), unpacked without
#              touching the machine's apt state
#   root/      debootstrap's i386 bookworm, with Wine installed in it
#   apt/       the private apt configuration and cache for the above
# Each part counts as made only with its marker (qemu.done, root.done); a
# part without one is the remains of an interrupted run and is made afresh.
# The emulator is registered with binfmt_misc as qemu-i386 with the F flag
# (the kernel opens it at registration, so it also serves inside the
# userland's chroot); no i386 package is installed on the machine itself.
set -euo pipefail

D=${ZEMTAR_I386_DIR:-/var/cache/zemtar-i386}
BINFMT=/proc/sys/fs/binfmt_misc
SUITE=bookworm

log() { echo "wine32: $*" >&2; }
die() { log "$*"; exit 1; }

# The Debian mirror apt on this machine uses, for the suite $1's main.
mirror() {
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT) $(TARGET_OF)' \
    2>/dev/null | awk -v s="$SUITE" '$2 == s && $3 == "main" && $4 == "deb" { print $1; exit }')
  [ -n "$uri" ] || uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list |
    grep -oE 'https?://[^ ]*/debian/?' | grep -v security | head -n 1)
  printf '%s\n' "${uri:-http://deb.debian.org/debian/}"
}

# Everything mounted at or below $1, deepest first, unmounted.
unmount_below() {
  local m
  awk -v p="$1" '$2 == p || index($2, p "/") == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r m; do umount -l "$m" 2>/dev/null || true; done
}

# Removes a half-made part; never crosses into a file system mounted in it.
remove_part() {
  [ -e "$1" ] || return 0
  unmount_below "$1"
  rm -rf --one-file-system "$1"
}

qemu_bin() { printf '%s/qemu/usr/bin/qemu-i386\n' "$D"; }

make_qemu() {
  [ -f "$D/qemu.done" ] && [ -x "$(qemu_bin)" ] && return 0
  log "fetching QEMU 10 (Debian 13's qemu-user) into $D/qemu"
  remove_part "$D/qemu"
  rm -rf "$D/apt"
  local a=$D/apt
  mkdir -p "$a/lists/partial" "$a/archives/partial" "$a/etc/preferences.d" "$a/pkg" "$D/qemu"
  printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' \
    "$(mirror)" >"$a/etc/sources.list"
  touch "$a/status"
  local opts=(-o "Dir::Etc::SourceList=$a/etc/sources.list" -o "Dir::Etc::SourceParts=-"
    -o "Dir::Etc::Preferences=-" -o "Dir::Etc::PreferencesParts=$a/etc/preferences.d"
    -o "Dir::State=$a" -o "Dir::State::Lists=$a/lists" -o "Dir::State::status=$a/status"
    -o "Dir::Cache=$a" -o "Dir::Cache::Archives=$a/archives" -o "APT::Architecture=amd64"
    -o "APT::Architectures=amd64" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" update -qq || die "apt-get update of Debian 13's archive failed"
  (cd "$a/pkg" && apt-get "${opts[@]}" download qemu-user) ||
    die "apt-get download qemu-user failed"
  dpkg-deb -x "$a"/pkg/qemu-user_*.deb "$D/qemu"
  # Only the i386 emulator is used; the package holds every architecture's.
  find "$D/qemu/usr/bin" -type f ! -name qemu-i386 -delete
  [ -x "$(qemu_bin)" ] || die "the qemu-user package holds no usr/bin/qemu-i386"
  # The chroot has none of the machine's libraries: the emulator must need none.
  readelf -l "$(qemu_bin)" | grep -q 'program interpreter' &&
    die "$(qemu_bin) is not statically linked"
  rm -rf "$a/archives" "$a/pkg"
  "$(qemu_bin)" --version | head -n 1 >&2
  touch "$D/qemu.done"
}

# binfmt_misc, mounted: without it no i386 program runs here at all.
need_binfmt() {
  grep -qw binfmt_misc /proc/filesystems ||
    die "this kernel offers no binfmt_misc: 32-bit Wine cannot run here"
  if [ ! -e "$BINFMT/register" ]; then
    mount -t binfmt_misc binfmt_misc "$BINFMT" || die "cannot mount binfmt_misc at $BINFMT"
  fi
}

# qemu-i386 registered with our emulator and the F flag.
register_binfmt() {
  local entry=$BINFMT/qemu-i386 want
  want=$(qemu_bin)
  if [ -f "$entry" ]; then
    if grep -qx 'enabled' "$entry" && grep -qx "interpreter $want" "$entry" &&
      grep -q '^flags:.*F' "$entry"; then
      return 0
    fi
    log "replacing the binfmt_misc entry qemu-i386 ($(sed -n 's/^interpreter //p' "$entry"))"
    echo -1 >"$entry"
  fi
  printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$want:F" \
    >"$BINFMT/register" || die "binfmt_misc refused the qemu-i386 entry"
}

# Runs a command in the userland, with /proc, /sys and /dev mounted in a
# mount namespace of its own (nothing stays mounted when it ends).
in_root() {
  unshare -m --propagation private -- /bin/sh -c '
    r=$1; shift
    mount -t proc proc "$r/proc" && mount --rbind /sys "$r/sys" && mount --rbind /dev "$r/dev" &&
      exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' sh "$D/root" "$@"
}

make_root() {
  [ -f "$D/root.done" ] && [ -x "$D/root/usr/bin/wine" ] && return 0
  command -v debootstrap >/dev/null || die "debootstrap is not installed"
  remove_part "$D/root"
  rm -f "$D/root.done"
  local m
  m=$(mirror)
  log "making the i386 $SUITE userland with 32-bit Wine in $D/root from $m (a few minutes)"
  # Wine comes in with the base system: debootstrap resolves its packages
  # natively, where apt inside the userland would read the archive's
  # package lists under the emulator. No service starts inside the userland.
  # In a mount namespace of its own: what debootstrap mounts goes with it.
  unshare -m --propagation private -- debootstrap --arch=i386 --variant=minbase \
    --include=wine32,wine "$SUITE" "$D/root" "$m" >"$D/debootstrap.log" 2>&1 ||
    { tail -n 20 "$D/debootstrap.log" >&2; die "debootstrap failed (log: $D/debootstrap.log)"; }
  printf '#!/bin/sh\nexit 101\n' >"$D/root/usr/sbin/policy-rc.d"
  chmod +x "$D/root/usr/sbin/policy-rc.d"
  rm -f "$D/root/var/cache/apt/archives/"*.deb
  in_root wine --version >&2 || die "Wine does not start in the userland"
  touch "$D/root.done"
}

case "${1:-}" in
  make)
    [ "$(id -u)" = 0 ] || die "making the i386 userland needs root (chroot, mount, binfmt_misc)"
    mkdir -p "$D"
    # One maker at a time.
    exec 9>"$D/.lock"
    flock 9
    need_binfmt
    make_qemu
    register_binfmt
    make_root
    ;;
  check)
    [ -f "$D/qemu.done" ] && [ -f "$D/root.done" ] && [ -f "$BINFMT/qemu-i386" ] &&
      grep -qx "interpreter $(qemu_bin)" "$BINFMT/qemu-i386"
    ;;
  *) sed -n '2,21p' "$0"; exit 2 ;;
esac
