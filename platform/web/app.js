'use strict';
// The remote-control page: draws the map and the lines from the program's
// state, sends the operator's requests over the same WebSocket.
(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $('map');
  const ctx = canvas.getContext('2d');
  const picture = new Image();
  let pictureVersion = null;
  let state = null;
  let socket = null;
  // Which rotator this browser works with: its own choice, kept here.
  let active = Number(localStorage.getItem('virelo.rotator') || 0);

  function three(n) {
    const v = Math.round(n) % 360;
    return String(v < 0 ? v + 360 : v).padStart(3, '0');
  }

  function send(request) {
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      $('notice').textContent = 'Нет соединения с программой';
      return;
    }
    request.rotator = active;
    socket.send(JSON.stringify(request));
  }

  function line(from, to, colour, dashed, width) {
    ctx.save();
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    if (dashed) ctx.setLineDash([6, 4]);
    ctx.beginPath();
    ctx.moveTo(from[0] + 0.5, from[1] + 0.5);
    ctx.lineTo(to[0] + 0.5, to[1] + 0.5);
    ctx.stroke();
    ctx.restore();
  }

  function drawRotator(r, width) {
    if (r.reported) line(r.centre, r.headingEnd, r.colour, false, width);
    if (r.turning) line(r.centre, r.targetEnd, r.targetColour, r.longPath, width);
  }

  // As the desktop map: each rotator in its own colours (the first one's
  // heading red and target blue); with several, the one this page works
  // with wider and on top.
  function draw() {
    if (!state) return;
    ctx.fillStyle = '#f0f0f0';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (picture.complete && picture.naturalWidth) ctx.drawImage(picture, 0, 0);
    const several = state.rotators.length > 1;
    state.rotators.forEach((r, i) => {
      if (i !== active) drawRotator(r, 2);
    });
    const r = state.rotators[active];
    if (r) drawRotator(r, several ? 4 : 2);
  }

  function showRotators() {
    const select = $('rotator');
    const names = state.rotators.map((r) => r.name);
    if (select.options.length !== names.length || names.some((n, i) => select.options[i].text !== n)) {
      select.replaceChildren(...names.map((n, i) => new Option(n, String(i))));
    }
    if (active >= names.length) active = 0;
    select.value = String(active);
    $('rotatorChoice').hidden = names.length < 2;
  }

  function showPresets() {
    const box = $('presets');
    const key = JSON.stringify(state.presets);
    if (box.dataset.key === key) return;
    box.dataset.key = key;
    box.replaceChildren(...state.presets.map((p) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.index = String(p.index);
      b.textContent = p.name + ' ' + three(p.azimuth) + '°';
      b.title = 'F' + (p.index + 1);
      b.addEventListener('click', () => send({ command: 'preset', index: p.index }));
      return b;
    }));
  }

  function show() {
    showRotators();
    showPresets();
    if (state.map.width !== canvas.width || state.map.height !== canvas.height) {
      canvas.width = state.map.width;
      canvas.height = state.map.height;
    }
    if (state.map.version !== pictureVersion) {
      pictureVersion = state.map.version;
      picture.src = '/map.png?v=' + encodeURIComponent(pictureVersion);
    }
    const r = state.rotators[active];
    if (r) {
      const link = $('link');
      link.className = 'link ' + r.link;
      link.title = r.linkText;
      $('linkText').textContent = r.linkText;
      $('heading').textContent = r.known || r.reported ? three(r.azimuth) : '---';
      $('elevationBox').hidden = !r.hasElevation;
      $('elevationInput').hidden = !r.hasElevation;
      $('elevation').textContent = Math.round(r.elevation);
      $('targetBox').hidden = !r.turning;
      $('target').textContent = three(r.target);
      $('targetElevation').textContent = r.hasElevation ? ' / ' + Math.round(r.targetElevation) + '°' : '';
      $('park').disabled = !r.canPark;
      document.body.dataset.turning = r.turning ? '1' : '0';
    }
    draw();
  }

  function connect() {
    let opened = false;
    socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.type === 'state') {
        state = m;
        show();
      } else if (m.type === 'notice') {
        $('notice').textContent = m.text;
      }
    };
    socket.onopen = () => {
      opened = true;
      $('notice').textContent = '';
    };
    socket.onclose = () => {
      const link = $('link');
      link.className = 'link closed';
      $('linkText').textContent = 'Нет соединения с программой';
      // A session the program no longer knows (it was restarted, or the
      // password changed) needs the login page, not another try.
      fetch('/app.js', { method: 'HEAD', cache: 'no-store' })
        .then((r) => {
          if (r.status === 401) {
            location.assign('/login');
            return;
          }
          // The program answers but took no connection: it has as many
          // pages open as it allows.
          if (!opened && r.ok) {
            $('notice').textContent = 'Программа не принимает больше страниц: закройте лишнюю, эта подключится сама';
          }
          setTimeout(connect, 2000);
        })
        .catch(() => setTimeout(connect, 2000));
    };
  }

  picture.onload = draw;
  canvas.addEventListener('click', (e) => {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((e.clientY - box.top) * canvas.height / box.height);
    send({ command: 'click', x, y });
  });
  $('stop').addEventListener('click', () => send({ command: 'stop' }));
  $('park').addEventListener('click', () => send({ command: 'park' }));
  $('turnForm').addEventListener('submit', (e) => {
    e.preventDefault();
    send({ command: 'turn', azimuth: $('azimuth').value, elevation: $('elevationInput').value });
  });
  $('rotator').addEventListener('change', (e) => {
    active = Number(e.target.value);
    localStorage.setItem('virelo.rotator', String(active));
    if (state) show();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') send({ command: 'stop' });
  });
  connect();
})();
