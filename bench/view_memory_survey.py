"""What grove view costs to open each pattern: peak RSS once it serves and
after drawing it whole zoomed out, where it runs, and whether each zoomed-out
frame agrees with the next finer one (a pixel lit exactly when one of the
four below it is), so that no live cell goes missing at any zoom.

Usage: GROVE=build/host/grove python3 bench/view_memory_survey.py PATTERN... (one JSON line each)
"""
import json, os, signal, subprocess, sys, time, urllib.request, re

GROVE = os.environ.get('GROVE', 'build/host/grove')

def get(url, path):
    req = urllib.request.Request(url.rstrip('/') + path, headers={'X-Grove-View': '1'})
    with urllib.request.urlopen(req, timeout=600) as r:
        return r.read()

def frame(url, x, y, scale, w, h):
    body = get(url, f'/api/frame?x={x}&y={y}&scale={scale}&width={w}&height={h}')
    n = int.from_bytes(body[:4], 'little')
    return body[4 + n:]

def vmhwm(pid):
    for line in open(f'/proc/{pid}/status'):
        if line.startswith('VmHWM'):
            return int(line.split()[1]) // 1024
    return -1

def survey(path):
    p = subprocess.Popen([GROVE, 'view', '--pattern', path, '--no-browser', '--port', '0'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = None
    t0 = time.time()
    line = p.stdout.readline()
    m = re.search(r'http://\S+', line)
    if not m:
        p.wait()
        return {'name': os.path.basename(path), 'error': (line + p.stderr.read()).strip()[:200]}
    url = m.group(0)
    opened = time.time() - t0
    rss_open = vmhwm(p.pid)
    st = json.loads(get(url, '/api/state'))
    b = st['bounds']
    ok = True
    levels = 0
    if b['width'] > 0:
        # the coarsest power-of-two scale that fits the bounds into 512 pixels
        side = max(b['width'], b['height'])
        s = 1
        while side / s > 512: s *= 2
        x0 = (b['x'] // s) * s; y0 = (b['y'] // s) * s
        w = min(4096, (b['x'] + b['width'] - x0 + s - 1) // s + 1)
        h = min(4096, (b['y'] + b['height'] - y0 + s - 1) // s + 1)
        coarse = frame(url, x0, y0, s, w, h)
        lit = sum(1 for v in coarse if v)
        # walk down: each finer frame covers the same cells as a 2048/... window
        cw, ch, cs, cf = w, h, s, coarse
        while cs > 1 and 2 * cw <= 4096 and 2 * ch <= 4096:
            fs = cs // 2
            fine = frame(url, x0, y0, fs, 2 * cw, 2 * ch)
            for py in range(ch):
                for px in range(cw):
                    want = any(fine[(2 * py + dy) * 2 * cw + 2 * px + dx] for dy in (0, 1) for dx in (0, 1))
                    if bool(cf[py * cw + px]) != want:
                        ok = False
            levels += 1
            cw, ch, cs, cf = 2 * cw, 2 * ch, fs, fine
            if levels >= 2: break
    else:
        lit = 0; s = 1
    rss = vmhwm(p.pid)
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
    return {'name': os.path.basename(path), 'open_s': round(opened, 2), 'rss_open_mb': rss_open, 'rss_mb': rss,
            'edge': st['edge'], 'population': st['population'], 'bounds': f"{b['width']}x{b['height']}",
            'scale': s, 'lit': lit, 'consistent': ok, 'levels': levels}

for path in sys.argv[1:]:
    try:
        r = survey(path)
    except Exception as e:
        r = {'name': os.path.basename(path), 'error': str(e)[:200]}
    print(json.dumps(r), flush=True)
