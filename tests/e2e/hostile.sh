#!/usr/bin/env bash
# End to end: the report without a window, on one thread and on several, of trees a user's disk
# can hold that a walk gets wrong easily (a chain past PATH_MAX, one wide directory, links of
# both kinds, names of every byte, sparse files up to the largest size, dates outside the DOS
# range, mounts inside the tree, directories the user may not read or search), equals an
# independent count of each (walkmodel.py); then a tree changed under the scans by four writers
# never makes a report count outside the tree or add up wrong.
# The trees lie on a tmpfs in a mount namespace of this test; without one (not root), the trees
# that need mounts or a second user are left out.
if [ -z "${BEXLOR_E2E_NS:-}" ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  BEXLOR_E2E_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib/session.bash" "$1"
here="$(dirname "$0")"
# The second user reaches the trees through the work directory.
chmod 755 "$work"
mkdir -p "$work/trees" "$work/churn"
only=""
if [ -n "${BEXLOR_E2E_NS:-}" ]; then
  mount -t tmpfs -o size=512m bexlor-hostile "$work/trees" || fail "cannot mount the trees' tmpfs"
  trap 'umount -R -l "$work/trees" 2>/dev/null || true; cleanup' EXIT
else
  echo "e2e: not root in a mount namespace; the mounts and another user's view are left out"
  only="--only deep,chain,wide,links,names,sparse,dates,special,tops"
fi
export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2086
python3 "$here/hostile.py" "$bin" "$work/trees" --rounds 2 $only || fail "a report differs from the count"
python3 "$here/churn.py" "$bin" "$work/churn" --scans 24 || fail "a report of a changing tree is wrong"
echo "e2e hostile: passed"
