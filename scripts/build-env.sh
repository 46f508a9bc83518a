# Sourced by the build scripts: one compiler cache for every checkout on this
# machine, kept outside the clone, so a CI run on a fresh clone reuses what the
# last build here compiled. Paths below the checkout are hashed relative to it.
# Called again once set-up has run: on a fresh machine ccache arrives with it,
# and a build configured without it would never fill the cache.
compiler_cache() {
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velorum-ccache}"
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
    cmake_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  else
    cmake_cache_args=()
  fi
}
compiler_cache

# Prints how long a stage took when it ends, and the whole run's time at exit.
run_started=$SECONDS
stage_started=$SECONDS
stage_name=""
stage() {
  if [ -n "$stage_name" ]; then
    printf '== %s: %ds\n' "$stage_name" $((SECONDS - stage_started))
  fi
  stage_name="$1"
  stage_started=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}
