# Splits a process's resident memory by kind of mapping, from
# /proc/<pid>/smaps: prints "kind MiB" lines, largest first.
#   heap         the main heap ([heap]) and anonymous mappings that are not
#                thread stacks: malloc's arenas and its large blocks (picture
#                buffers, textures drawn by llvmpipe, caches)
#   stacks       anonymous mappings of exactly a thread's stack size plus its
#                guard page below (8 MiB by default), and [stack]
#   code         executable file mappings (the program and its libraries)
#   data         other file mappings (read-only data, relocations, fonts,
#                the QML type caches)
#   shared       SysV shared memory, memfd and /dev/shm (X images)
# Stack mappings are told by size: an anonymous read-write mapping right
# above a guard page (---p) of 4 KiB, the pair being a thread's stack.
function flush() {
    if (name == "") return
    kind = ""
    if (path == "[heap]") kind = "heap"
    else if (path == "[stack]") kind = "stacks"
    else if (path ~ /^\[/) kind = "other"
    else if (path == "" && perms ~ /^rw/ && previous_guard) kind = "stacks"
    else if (path == "") kind = "heap"
    else if (path ~ /SYSV|^\/memfd:|^\/dev\/shm/) kind = "shared"
    else if (perms ~ /x/) kind = "code"
    else kind = "data"
    kb[kind] += rss
    previous_guard = (path == "" && perms == "---p" && size == 4)
    name = ""
}
/^[0-9a-f]+-[0-9a-f]+ / {
    flush()
    name = $1
    perms = $2
    path = $6
    for (i = 7; i <= NF; i++) path = path " " $i
    rss = 0
    size = 0
    next
}
/^Size:/ { size = $2 }
/^Rss:/ { rss = $2 }
END {
    flush()
    for (k in kb) printf "%s %.1f\n", k, kb[k] / 1024
}
