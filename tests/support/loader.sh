# Sourced by the test scripts: the Wine loader of a Windows program's width.
# The wine launcher is the 32-bit loader, which starts a 64-bit program a
# second time under the 64-bit one; that second start can fail on its own
# ("Application could not be started"), so a 64-bit program is started by
# the 64-bit loader itself.
loaderof() {
    local pe
    pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    if [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')" = 8664 ]; then
        echo /usr/lib/wine/wine64
    else
        echo wine
    fi
}
