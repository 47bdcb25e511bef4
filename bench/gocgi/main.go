// SPDX-License-Identifier: MIT

// The page from Go: the request read with net/http/cgi and the form decoded
// by Request.ParseForm.  bench/compare builds it offline (GO111MODULE=off,
// CGO_ENABLED=0, so it is static as the C programs are).
package main

import (
	"net/http"
	"net/http/cgi"
	"os"
)

const head = "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE> A simple program </TITLE>\n" +
	"</HEAD>\n<BODY>\n<applet code=App.class WIDTH=500 HEIGHT=500>\n"
const tail = "</applet>\n</BODY>\n</HTML>\n"

// field gives the first value of name, cut to size bytes.
func field(r *http.Request, name string, size int) string {
	v := r.Form.Get(name)
	if len(v) > size {
		v = v[:size]
	}
	return v
}

func main() {
	r, err := cgi.Request()
	if err != nil {
		os.Exit(1)
	}
	// Without this, ParseForm refuses bodies over 10 MB.
	r.Body = http.MaxBytesReader(nil, r.Body, 1<<30)
	if err := r.ParseForm(); err != nil {
		os.Exit(1)
	}
	page := head +
		"<param name=Name value=" + field(r, "name", 49) + ">\n" +
		"<param name=idApp value=" + field(r, "idApp", 9) + ">\n" +
		"<param name=idGrp value=" + field(r, "idGrp", 9) + ">\n" + tail
	os.Stdout.WriteString(page)
	os.Stdout.Close()
}
