// SPDX-License-Identifier: MIT
// json_marshal.go: Go's encoding/json writing the text of a file as one JSON
// string, round after round; prints the fastest round in processor seconds
// (of the whole process, its garbage collector included) and the output's
// size in bytes.  Marshal
// escapes <, >, &, U+2028 and U+2029 and replaces ill-formed UTF-8 with
// U+FFFD, as the library's writer does.
//
// Usage: go run json_marshal.go FILE ROUNDS
package main

import (
	"encoding/json"
	"fmt"
	"os"
	"strconv"
	"syscall"
	"time"
)

// The processor time the process has used so far.
func cpuTime() time.Duration {
	var usage syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &usage)
	return time.Duration(usage.Utime.Nano() + usage.Stime.Nano())
}

func main() {
	data, err := os.ReadFile(os.Args[1])
	if err != nil {
		panic(err)
	}
	rounds, _ := strconv.Atoi(os.Args[2])
	text := string(data)
	best := time.Duration(1 << 62)
	size := 0
	for i := 0; i < rounds; i++ {
		start := cpuTime()
		out, err := json.Marshal(text)
		elapsed := cpuTime() - start
		if err != nil {
			panic(err)
		}
		size = len(out)
		if elapsed < best {
			best = elapsed
		}
	}
	fmt.Printf("%.6f %d\n", best.Seconds(), size)
}
