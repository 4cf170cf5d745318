#!/usr/bin/env python3
"""Stands in for mpv (JSON IPC over --input-ipc-server) or VLC (oldrc on --rc-unix) in tests.

Named mpv* or vlc* like the real players. Records its arguments and every command it receives in
<dir of this script>/<pid>.log. FAKE_PLAYER_MODE: play (to the end), early (eof at 30 %), garbage
(an endless line), nosocket, dies (exits without end-file), hold (stops at 40 % and stays), errorearly
(ends with an error at 30 %), quitcredits (the user quits 3 s before the end), nosound (every file
ends as mpv ends it without a sound output: reason "error" at its last frame), stuck (the file loads
and its position never moves; "quit" ends the player), unplayable (the file ends with an error before
it played). FAKE_PLAYER_ON="TEXT MODE": a file whose address contains TEXT plays as MODE instead.
A subtitle added with sub-add is refused before its file is loaded, as mpv refuses it;
FAKE_PLAYER_LOAD_TICKS delays the first "file-loaded" by that many ticks, FAKE_PLAYER_SID is the
subtitle track mpv chose itself (none by default).
One second of video takes FAKE_PLAYER_TICK real seconds. FAKE_PLAYER_WAIT_NEXT=1: the first file does
not end before a second is queued.
"""
import json, os, select, socket, sys, time

here = os.path.dirname(os.path.abspath(__file__))
mode = os.environ.get("FAKE_PLAYER_MODE", "play")
special = os.environ.get("FAKE_PLAYER_ON", "").split(" ")
if len(special) == 2 and len(sys.argv) > 1 and special[0] in sys.argv[-1]:
    mode = special[1]
tick = float(os.environ.get("FAKE_PLAYER_TICK", "0.01"))
duration = float(os.environ.get("FAKE_PLAYER_DURATION", "100"))
wait_next = os.environ.get("FAKE_PLAYER_WAIT_NEXT") == "1"
load_ticks = int(os.environ.get("FAKE_PLAYER_LOAD_TICKS", "0"))
own_sid = int(os.environ.get("FAKE_PLAYER_SID", "0")) or False
log = open(os.path.join(here, "%d.log" % os.getpid()), "a", buffering=1)
log.write(json.dumps({"argv": sys.argv[1:]}) + "\n")
give_up = time.time() + 60  # never outlive a test run


def option(name):
    for a in sys.argv[1:]:
        if a.startswith(name + "="):
            return a.split("=", 1)[1]
    return None


def serve(path):
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(path)
    srv.listen(1)
    srv.settimeout(20)
    conn, _ = srv.accept()
    return srv, conn


def run_mpv():
    path = option("--input-ipc-server")
    if mode == "nosocket" or not path:
        while time.time() < give_up:
            time.sleep(0.1)
        return
    srv, conn = serve(path)
    start = float(option("--start") or 0)
    playlist = [sys.argv[-1]]
    entry, pos, observed, buf = 0, start, set(), b""

    def send(obj):
        conn.sendall((json.dumps(obj) + "\n").encode())

    def change(pid, name, data):
        if pid in observed:
            send({"event": "property-change", "id": pid, "name": name, "data": data})

    ids = {}
    loaded = load_ticks == 0
    if loaded:
        send({"event": "file-loaded"})
    last = time.time()
    ticks = 0
    while time.time() < give_up:
        r, _, _ = select.select([conn], [], [], tick)
        if r:
            chunk = conn.recv(65536)
            if not chunk:  # mpv plays on when its controller goes away
                while time.time() < give_up:
                    time.sleep(0.1)
                return
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                log.write(line.decode() + "\n")
                message = json.loads(line)
                cmd = message["command"]
                rid = {"request_id": message["request_id"]} if "request_id" in message else {}
                if cmd[0] == "sub-add":
                    send(dict({"error": "success" if loaded else "error running command"}, **rid))
                elif cmd[0] == "get_property" and cmd[1] == "sid":
                    send(dict({"error": "success", "data": own_sid if loaded else False}, **rid))
                elif cmd[0] == "observe_property":
                    observed.add(cmd[1])
                    ids[cmd[2]] = cmd[1]
                    send({"error": "success", "request_id": 0})
                    value = {"time-pos": pos, "duration": duration, "playlist-pos": entry}[cmd[2]]
                    change(cmd[1], cmd[2], value)
                elif cmd[0] == "loadfile":
                    playlist.append(cmd[1])
                    send({"error": "success"})
                elif cmd[0] == "quit":
                    send({"error": "success"})
                    return
                else:
                    send({"error": "success"})
        if mode == "garbage" and observed:
            send({"event": "property-change", "id": ids.get("time-pos", 1), "name": "time-pos", "data": 12})
            conn.sendall(b"\x00\xff not json at all\n{\"event\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}\n")
            while time.time() < give_up:  # an endless line
                try:
                    conn.sendall(b"x" * 65536)
                except OSError:
                    break
            while time.time() < give_up:
                time.sleep(0.1)
            return
        if time.time() - last < tick or len(observed) < 3:
            continue
        last = time.time()
        ticks += 1
        if not loaded:
            if ticks >= load_ticks:
                loaded = True
                send({"event": "file-loaded"})
            continue
        if mode == "stuck":
            continue
        if mode == "unplayable":
            send({"event": "end-file", "reason": "error", "file_error": "loading failed"})
            return
        if mode == "hold" and pos >= duration * 0.4:
            continue
        if wait_next and entry == 0 and pos >= duration - 1 and len(playlist) < 2:
            continue  # the first episode lasts until the next one is queued
        pos += 1
        change(ids.get("time-pos"), "time-pos", pos)
        if mode == "dies" and pos >= duration * 0.5:
            os._exit(3)
        if mode == "early" and pos >= duration * 0.3:
            send({"event": "end-file", "reason": "eof"})
            return
        if mode == "errorearly" and pos >= duration * 0.3:
            send({"event": "end-file", "reason": "error", "file_error": "loading failed"})
            return
        if mode == "quitcredits" and pos >= duration - 3:
            send({"event": "end-file", "reason": "quit"})
            return
        nosound = mode == "nosound" and pos >= duration - 1
        if nosound:
            # What mpv sends without a sound output: the position goes away, then the file ends with an
            # error although its video played to the end.
            send({"event": "property-change", "id": ids.get("time-pos"), "name": "time-pos"})
            send({"event": "end-file", "reason": "error", "file_error": "audio output initialization failed"})
        elif pos >= duration:
            send({"event": "end-file", "reason": "eof"})
        if nosound or pos >= duration:
            if entry + 1 >= len(playlist):
                time.sleep(0.2)
                return
            entry += 1
            pos = 0
            change(ids.get("playlist-pos"), "playlist-pos", entry)
            send({"event": "file-loaded"})
            change(ids.get("duration"), "duration", duration)


def run_vlc():
    path = option("--rc-unix")
    # Like VLC: no other interface has the socket, and without a terminal on standard input it opens
    # nothing unless told to pretend there is one.
    if option("--extraintf") != "oldrc" or "--rc-fake-tty" not in sys.argv or not path:
        sys.exit(2)
    srv, conn = serve(path)
    pos, buf, last = float(option("--start-time") or 0), b"", time.time()
    # Like VLC, it stays a moment on the last picture before it is closed.
    while time.time() < give_up and pos < duration + 3 / tick:
        r, _, _ = select.select([conn], [], [], tick)
        if r:
            chunk = conn.recv(4096)
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                log.write(line.decode() + "\n")
                answer = {"get_time": int(min(pos, duration)), "get_length": int(duration)}.get(line.decode().strip())
                conn.sendall(b"> %d\r\n" % answer if answer is not None else b"> unknown command\r\n")
        if time.time() - last >= tick:
            last = time.time()
            pos += 1


if os.path.basename(sys.argv[0]).lower().startswith("vlc"):
    run_vlc()
else:
    run_mpv()
