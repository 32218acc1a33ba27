// An independent peer for the tunnel's gob frames, over the standard library's encoding/gob.
//
//	gobpeer encode  reads a JSON list of frames on standard input and writes them as one gob stream, in hex
//	gobpeer decode  reads a gob stream in hex on standard input and writes its frames as a JSON list
//
// A frame in JSON: {"Type": n, "Sig": "tvnk", "Ver": 1, ...body fields...}, zero fields left out; Data is in
// hex. Types 1 to 8 carry their body; others only the header.
package main

import (
	"bytes"
	"encoding/gob"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"os"
	"strings"
)

type header struct {
	Sig       [4]byte
	Ver       int16
	FrameType int16
}

type connectFrame struct {
	Sequence int64
	Client   string
	Server   string
}

type connectOkFrame struct {
	Sequence   int64
	Server     string
	Connection int64
}

type connectErrorFrame struct {
	Sequence     int64
	ErrorCode    int32
	ErrorMessage string
}

type channelOpenFrame struct {
	Sequence   int64
	Connection int64
}

type channelOpenOkFrame struct {
	Sequence   int64
	Connection int64
	Channel    int64
}

type channelOpenErrorFrame struct {
	Sequence     int64
	Connection   int64
	ErrorCode    int32
	ErrorMessage string
}

type channelCloseFrame struct {
	Connection int64
	Channel    int64
}

type channelDataFrame struct {
	Connection int64
	Channel    int64
	Data       []byte
}

// frame is the JSON form: the header's fields and the union of the bodies' fields.
type frame struct {
	Type         int16
	Sig          string
	Ver          int16
	Sequence     int64  `json:",omitempty"`
	Client       string `json:",omitempty"`
	Server       string `json:",omitempty"`
	Connection   int64  `json:",omitempty"`
	Channel      int64  `json:",omitempty"`
	ErrorCode    int32  `json:",omitempty"`
	ErrorMessage string `json:",omitempty"`
	Data         string `json:",omitempty"`
}

func body(f *frame) interface{} {
	switch f.Type {
	case 1:
		return &connectFrame{f.Sequence, f.Client, f.Server}
	case 2:
		return &connectOkFrame{f.Sequence, f.Server, f.Connection}
	case 3:
		return &connectErrorFrame{f.Sequence, f.ErrorCode, f.ErrorMessage}
	case 4:
		return &channelOpenFrame{f.Sequence, f.Connection}
	case 5:
		return &channelOpenOkFrame{f.Sequence, f.Connection, f.Channel}
	case 6:
		return &channelOpenErrorFrame{f.Sequence, f.Connection, f.ErrorCode, f.ErrorMessage}
	case 7:
		return &channelCloseFrame{f.Connection, f.Channel}
	case 8:
		data, _ := hex.DecodeString(f.Data)
		return &channelDataFrame{f.Connection, f.Channel, data}
	}
	return nil
}

func fill(f *frame, b interface{}) {
	switch v := b.(type) {
	case *connectFrame:
		f.Sequence, f.Client, f.Server = v.Sequence, v.Client, v.Server
	case *connectOkFrame:
		f.Sequence, f.Server, f.Connection = v.Sequence, v.Server, v.Connection
	case *connectErrorFrame:
		f.Sequence, f.ErrorCode, f.ErrorMessage = v.Sequence, v.ErrorCode, v.ErrorMessage
	case *channelOpenFrame:
		f.Sequence, f.Connection = v.Sequence, v.Connection
	case *channelOpenOkFrame:
		f.Sequence, f.Connection, f.Channel = v.Sequence, v.Connection, v.Channel
	case *channelOpenErrorFrame:
		f.Sequence, f.Connection, f.ErrorCode, f.ErrorMessage = v.Sequence, v.Connection, v.ErrorCode, v.ErrorMessage
	case *channelCloseFrame:
		f.Connection, f.Channel = v.Connection, v.Channel
	case *channelDataFrame:
		f.Connection, f.Channel, f.Data = v.Connection, v.Channel, hex.EncodeToString(v.Data)
	}
}

func encode(in io.Reader, out io.Writer) error {
	var frames []frame
	if err := json.NewDecoder(in).Decode(&frames); err != nil {
		return err
	}
	var buf bytes.Buffer
	enc := gob.NewEncoder(&buf)
	for i := range frames {
		f := &frames[i]
		h := header{Ver: f.Ver, FrameType: f.Type}
		copy(h.Sig[:], f.Sig)
		if err := enc.Encode(&h); err != nil {
			return err
		}
		if b := body(f); b != nil {
			if err := enc.Encode(b); err != nil {
				return err
			}
		}
	}
	_, err := io.WriteString(out, hex.EncodeToString(buf.Bytes()))
	return err
}

func decode(in io.Reader, out io.Writer) error {
	text, err := io.ReadAll(in)
	if err != nil {
		return err
	}
	raw, err := hex.DecodeString(strings.TrimSpace(string(text)))
	if err != nil {
		return err
	}
	dec := gob.NewDecoder(bytes.NewReader(raw))
	frames := []frame{}
	for {
		var h header
		if err := dec.Decode(&h); err == io.EOF {
			break
		} else if err != nil {
			return err
		}
		f := frame{Type: h.FrameType, Sig: string(h.Sig[:]), Ver: h.Ver}
		if b := body(&f); b != nil {
			if err := dec.Decode(b); err != nil {
				return err
			}
			fill(&f, b)
		}
		frames = append(frames, f)
	}
	return json.NewEncoder(out).Encode(frames)
}

func main() {
	var err error
	switch {
	case len(os.Args) == 2 && os.Args[1] == "encode":
		err = encode(os.Stdin, os.Stdout)
	case len(os.Args) == 2 && os.Args[1] == "decode":
		err = decode(os.Stdin, os.Stdout)
	default:
		err = fmt.Errorf("usage: gobpeer encode|decode")
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "gobpeer:", err)
		os.Exit(1)
	}
}
