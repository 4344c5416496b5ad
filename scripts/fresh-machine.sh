#!/usr/bin/env bash
# Runs a command the way a brand-new Debian 12 machine runs it: in a minimal Debian 12 root
# (debootstrap minbase, plus git and ca-certificates) unpacked afresh for this run, in a fresh
# clone of the checkout's committed HEAD at /work/main, with a copy of ../shared without write
# bits at /work/shared, as CI has them. As root, in the clone's folder, with CI=true, no
# standard input and a bare environment. Run it as root:
#   bash scripts/fresh-machine.sh [--rebuild-root] [COMMAND...]
# COMMAND defaults to the test command, bash scripts/test.sh. --rebuild-root makes the bare
# root again (otherwise made once and kept as a tarball). The root gets its own PID, mount and
# IPC namespaces: whatever the command leaves running ends with it, its mounts vanish with it,
# and the unpacked root is removed on every exit, Ctrl-C included. Exits with the command's
# status, after a line with the time it took.
# Environment:
#   DUCKVOLT_FRESH_ROOT_TAR    the bare root's tarball
#                              (/var/cache/duckvolt-fresh-machine/bookworm-minbase.tar)
#   DUCKVOLT_FRESH_TMP         where each run's root is unpacked (/var/tmp)
#   DUCKVOLT_FRESH_TIME_LIMIT  the command's time limit, as timeout(1) takes it (6h)
# shellcheck disable=SC2317  # the functions that run from the traps, or in the namespace
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tarball=${DUCKVOLT_FRESH_ROOT_TAR:-/var/cache/duckvolt-fresh-machine/bookworm-minbase.tar}
limit=${DUCKVOLT_FRESH_TIME_LIMIT:-6h}

rebuild=0
if [ "${1:-}" = --rebuild-root ]; then
  rebuild=1
  shift
fi
[ $# -gt 0 ] || set -- bash scripts/test.sh

say() { echo "fresh-machine: $*" >&2; }
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root (it makes a chroot and mounts in it)"
  exit 1
fi
shared=$top/../shared
if [ ! -d "$shared" ]; then
  say "no $shared beside the checkout, as CI has it"
  exit 1
fi
branch=$(git -C "$top" symbolic-ref -q --short HEAD) || {
  say "the checkout is on no branch: CI clones a branch"
  exit 1
}
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  say "note: the clone has the committed $branch, without the checkout's uncommitted changes"
fi

# shellcheck source=scripts/lib/processes.sh
source "$top/scripts/lib/processes.sh"

work=
job=
job_init_file=
started=
# Everything under the run's folder is unmounted (lazily: nothing may keep it) before it is
# removed, and the removal stays on this file system: a mount left under the root must never
# take the removal into what it shows.
cleanup() {
  local target left
  rm -f "$tarball.partial.$$"
  [ -n "$work" ] && [ -d "$work" ] || return 0
  left=$(findmnt -rn -o TARGET | grep -F "$work/" | sort -r) || true
  for target in $left; do
    say "unmounting what was left at $target"
    umount -l "$target" || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# stop_job: ends the running step. The command's namespace has a first process of its own that
# passes a SIGTERM on to the command (unshare itself blocks SIGTERM); after that a SIGKILL to
# unshare takes the whole namespace with it.
stop_job() {
  local init=
  [ -z "$job_init_file" ] || [ ! -s "$job_init_file" ] || init=$(<"$job_init_file")
  if [ -n "$job_init_file" ] && [ -z "$init" ]; then
    kill -KILL "$job" 2>/dev/null || true
  else
    kill -TERM "${init:-$job}" 2>/dev/null || true
  fi
  gone_within 600 "$job" || kill -KILL "$job" 2>/dev/null || true
  wait "$job" 2>/dev/null || true
  if [ -n "$init" ] && ! gone_within 300 "$init"; then
    say "the root's processes had not ended 30 s after SIGKILL"
  fi
}

on_signal() {
  trap '' INT TERM HUP
  say "stopping"
  [ -z "$job" ] || stop_job
  if [ -n "$started" ]; then
    say "the command took $(minutes $((SECONDS - started))) (exit $1, interrupted)"
  fi
  exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# run_job [--log FILE] COMMAND...: runs COMMAND in the background, so that a signal reaches
# our traps at once rather than after the command, and returns its status. Its output goes to
# FILE if given (the traps' messages still reach the caller).
run_job() {
  local status=0
  if [ "$1" = --log ]; then
    local log=$2
    shift 2
    "$@" </dev/null >>"$log" 2>&1 &
  else
    "$@" </dev/null &
  fi
  job=$!
  wait "$job" || status=$?
  job=
  return "$status"
}

work=$(mktemp -d "${DUCKVOLT_FRESH_TMP:-/var/tmp}/duckvolt-fresh-machine.XXXXXX")

# apt's own reading of this machine's sources (sources.list, sources.list.d/*.list and
# *.sources): the Debian 12 suites, one line each, "URI SUITE COMPONENT...".
debian_sources() {
  # shellcheck disable=SC2016  # apt's own $(FIELD) names
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)' |
    awk '$4 == "deb" && $2 ~ /^bookworm(-updates|-security)?$/ {
           key = $1 " " $2
           if (!(key in comps)) { order[++n] = key; comps[key] = "" }
           if (index(" " comps[key] " ", " " $3 " ") == 0) comps[key] = comps[key] " " $3
         }
         END { for (i = 1; i <= n; i++) print order[i] comps[order[i]] }'
}

# The proxy apt uses here, if any, for debootstrap's downloads and the root's apt.
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"
for variable in http_proxy https_proxy; do
  [ "${!variable:-DIRECT}" != DIRECT ] || unset "$variable"
done

make_root() {
  local sources mirror build=$work/bare log=$work/debootstrap.log begun=$SECONDS
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    export DEBIAN_FRONTEND=noninteractive
    if ! run_job --log "$work/apt.log" timeout 600 apt-get update -qq ||
      ! run_job --log "$work/apt.log" timeout 900 apt-get install -y -qq \
        --no-install-recommends debootstrap; then
      cat "$work/apt.log" >&2
      say "installing debootstrap failed"
      return 1
    fi
  fi
  sources=$(debian_sources)
  mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
  if [ -z "$mirror" ]; then
    mirror=http://deb.debian.org/debian/
    sources="$mirror bookworm main"
    say "no Debian 12 source in this machine's apt sources; taking $mirror"
  fi
  say "making the bare root from $mirror (a few minutes)"
  export http_proxy https_proxy
  # Its own mount namespace: what debootstrap mounts in the root goes when it ends, however.
  if ! run_job --log "$log" unshare --mount timeout --kill-after=30s 1h \
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$build" "$mirror"; then
    tail -n 30 "$log" >&2
    say "debootstrap failed (above, the end of its log)"
    return 1
  fi
  # A new machine's sources are this machine's Debian 12 suites; its package lists are not yet
  # fetched.
  awk '{ print "deb " $0 }' <<<"$sources" >"$build/etc/apt/sources.list"
  find "$build/var/lib/apt/lists" "$build/var/cache/apt" -type f -delete
  mkdir -p "$(dirname "$tarball")"
  tar --numeric-owner --xattrs --xattrs-include='*' -cf "$tarball.partial.$$" -C "$build" .
  mv -f "$tarball.partial.$$" "$tarball"
  rm -rf --one-file-system "$build"
  say "the bare root took $(minutes $((SECONDS - begun))): $tarball"
}
if [ $rebuild -eq 1 ] || [ ! -s "$tarball" ]; then
  make_root
fi

root=$work/root
mkdir -m 755 "$root"
tar --numeric-owner --xattrs --xattrs-include='*' -xpf "$tarball" -C "$root"
# What every new machine has from its installer or its container: a name server, and
# localhost and its own name in /etc/hosts.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
  "$(uname -n)" >"$root/etc/hosts"
if [ -n "${http_proxy:-}${https_proxy:-}" ]; then
  {
    [ -z "${http_proxy:-}" ] || echo "Acquire::http::Proxy \"$http_proxy\";"
    [ -z "${https_proxy:-}" ] || echo "Acquire::https::Proxy \"$https_proxy\";"
  } >"$root/etc/apt/apt.conf.d/01proxy"
fi
mkdir -p "$root/work"
# Through git's own transport, not a copy of the object files: the clone CI makes.
git clone --quiet --no-local --branch "$branch" "$top" "$root/work/main"
cp -a "$shared" "$root/work/shared"
chmod -R a-w "$root/work/shared"
say "clone of $branch at $(git -C "$root/work/main" log --oneline -1 | cut -c1-100)"

# The namespace's first process: mounts what a running system has (/ itself, its own /proc,
# /sys read only, a /dev of the usual nodes with its own pts and shm; /tmp and /run are the
# root's own, nothing of the host's /run), tells its host PID for stop_job, runs the command
# in the root under the time limit, and reaps what the command leaves behind. When it ends,
# the kernel ends everything else in the namespace.
inside_root() {
  set -euo pipefail
  local root=$1 init_file=$2 limit=$3 node name major minor host_pid child
  shift 3
  trap 'echo "fresh-machine: preparing the root failed" >&2; exit 125' ERR
  # The root a mount of its own, so that / stands in the mount table as on any machine.
  mount --bind "$root" "$root"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid,size=65536k dev "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5,nosuid,noexec devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  trap - ERR
  # /proc here is still the host's: /proc/self is this process's host PID.
  read -r host_pid _ </proc/self/stat
  echo "$host_pid" >"$init_file"

  # timeout in the foreground: it signals the command alone, not a process group of its own
  # that its SIGKILL would take it along in; the rest goes when this namespace ends.
  child=
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true' TERM HUP
  timeout --foreground --kill-after=15s "$limit" chroot "$root" /usr/bin/env -i -C /work/main \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 TERM="${TERM:-dumb}" CI=true "$@" </dev/null &
  child=$!
  # A signal ends a wait early; the command then has at most 15 s before its SIGKILL.
  while kill -0 "$child" 2>/dev/null; do
    wait "$child" || true
  done
  wait "$child"
}

job_init_file=$work/init.pid
started=$SECONDS
status=0
run_job unshare --mount --pid --ipc --fork --kill-child=SIGKILL --propagation private \
  bash -c "$(declare -f inside_root)"'; inside_root "$@"' inside_root \
  "$root" "$job_init_file" "$limit" "$@" || status=$?
if [ $status -eq 124 ]; then
  say "the command ran past its time limit, $limit (DUCKVOLT_FRESH_TIME_LIMIT)"
fi
say "the command took $(minutes $((SECONDS - started))) (exit $status)"
exit $status
