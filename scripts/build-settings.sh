# Sourced by scripts/run.sh and scripts/test.sh (with $root set): the settings of their builds.
# The program's build folder is the optimised test build, configured alike by both, so running one
# after the other compiles nothing twice.

# The job count of builds and test runs: QS_JOBS, else every processor.
jobs="${QS_JOBS:-$(nproc)}"

# Every mode of scripts/test.sh starts from these; a mode's own flags come after and may override.
common_flags=(-DQS_WARNINGS_AS_ERRORS=ON -DQS_BUILD_TESTS=ON -DQS_BUILD_BENCHMARKS=ON)

release_dir="$root/build"
release_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
