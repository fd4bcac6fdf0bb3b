# What a Windows binary imports and exports, as objdump reads it; sourced by the checks.

# What Windows itself provides. A MinGW runtime DLL (libstdc++-6, libwinpthread-1, ...) would
# make REAPER fail to load the extension, or the launcher fail to start, on a machine without it.
pe_allowed_imports="ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL"

# The DLL names FILE imports, upper-case, one per line.
pe_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print toupper($3)}' | LC_ALL=C sort -u
}

# The names FILE exports, sorted, on one line.
pe_exports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    { grep -E '^\s+\[ *[0-9]+\] ' || true; } | awk '{print $NF}' | LC_ALL=C sort | paste -sd' '
}

# The first import of FILE that Windows does not provide, or nothing.
pe_foreign_import() {
  local name
  for name in $(pe_imports "$1"); do
    [[ " $pe_allowed_imports " == *" $name "* ]] || { echo "$name"; return; }
  done
}
