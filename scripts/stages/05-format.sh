# Formatting: every C++ source and header of src/, tests/ and bench/ laid
# out as the root .clang-format says (clang-format --dry-run --Werror), so
# that the tree stays formatted. Fix a failure with `clang-format -i FILE`.
#
# SKIPPED holds files that are left alone for now because work on them is
# under way on other branches; formatting them here would only make those
# branches conflict. Each entry is a shell pattern relative to the root.
# Remove entries once those branches are merged and the files formatted.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

SKIPPED=(
  'src/windows/*' 'src/linux/ui_gtk.cpp' 'src/core/wiring.*' 'bench/*'
)

cd "$ROOT"
files=()
while IFS= read -r -d '' file; do
  file="${file#./}"
  for pattern in "${SKIPPED[@]}"; do
    # shellcheck disable=SC2053 # the pattern is meant to match as a glob
    [[ $file == $pattern ]] && continue 2
  done
  files+=("$file")
done < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) -print0 |
  sort -z)

if clang-format --dry-run --Werror "${files[@]}"; then
  echo "${#files[@]} files formatted as .clang-format says (${#SKIPPED[@]} patterns skipped)"
else
  echo "files above differ from .clang-format: run clang-format -i on them" >&2
  exit 1
fi
