// SPDX-License-Identifier: MIT
// The page: a card a lamp. What the lamps do comes pushed on /api/live (never polled); a click
// is a POST of a control request to /api/lamps/NAME, whose reply or refusal shows on the card.
'use strict';

const tokenKey = 'lamp-web-token';
const cards = new Map(); // lamp name -> its card's parts
let socket = null;
let retryDelay = 1000; // doubles up to retryMost while the live socket cannot be had
const retryMost = 30000;

// The token comes once in the address's fragment (never sent to the server), then is kept.
function takeToken() {
  const given = new URLSearchParams(location.hash.slice(1)).get('token');
  if (given) {
    localStorage.setItem(tokenKey, given);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return localStorage.getItem(tokenKey);
}

function askToken(why) {
  localStorage.removeItem(tokenKey);
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  document.getElementById('login').hidden = false;
  document.getElementById('login-error').textContent = why || '';
  setLive(false, 'no token');
}

function setLive(up, text) {
  const live = document.getElementById('live');
  live.classList.toggle('down', !up);
  document.getElementById('live-text').textContent = text;
}

const linkWords = { open: '', waiting: 'waiting for the device', lost: 'device lost', closed: 'port closed' };

function baseName(path) {
  return path ? path.slice(path.lastIndexOf('/') + 1) : '';
}

function card(name) {
  let parts = cards.get(name);
  if (parts)
    return parts;
  const root = document.getElementById('card').content.firstElementChild.cloneNode(true);
  const find = (selector) => root.querySelector(selector);
  parts = {
    root, name: find('.name'), state: find('.state'), file: find('.file'), frame: find('.frame'),
    pass: find('.pass'), done: find('.done'), swatch: find('.swatch'), error: find('.error'),
    toggle: find('.toggle'), previous: find('.previous'), next: find('.next'), stop: find('.stop'),
    slider: find('.brightness input'), shown: find('.brightness output'), picker: find('.picker select'),
    channels: [...root.querySelectorAll('.channel')],
    status: null, online: false, sliding: null, patternsAsked: false,
  };
  root.dataset.lamp = name;
  parts.name.textContent = name;
  parts.toggle.addEventListener('click', () => send(name, { command: 'toggle' }));
  parts.stop.addEventListener('click', () => send(name, { command: 'stop' }));
  parts.previous.addEventListener('click', () => send(name, { command: 'previous' }));
  parts.next.addEventListener('click', () => send(name, { command: 'next' }));
  parts.slider.addEventListener('input', () => {
    parts.shown.textContent = parts.slider.value + ' %';
    // One request at the end of a drag's burst, not one a pixel.
    clearTimeout(parts.sliding);
    parts.sliding = setTimeout(() => {
      parts.sliding = null;
      send(name, { command: 'brightness', value: Number(parts.slider.value) });
    }, 150);
  });
  parts.picker.addEventListener('change', () => {
    if (parts.picker.value)
      send(name, { command: 'play', pattern: parts.picker.value });
  });
  cards.set(name, parts);
  const list = document.getElementById('lamps');
  const after = [...cards.keys()].sort().indexOf(name) + 1;
  list.insertBefore(root, [...list.children][after - 1] || null);
  document.getElementById('empty').hidden = true;
  return parts;
}

function showOutput(parts, output) {
  const [r, g, b] = output;
  parts.swatch.style.background = `rgb(${r}, ${g}, ${b})`;
  output.forEach((level, i) => {
    parts.channels[i].querySelector('.level').style.width = (level / 255 * 100) + '%';
    parts.channels[i].querySelector('b').textContent = level;
  });
}

function showFrame(parts, frame) {
  const status = parts.status;
  if (!status || !status.frames) {
    parts.frame.textContent = '';
    parts.done.style.width = '0';
    return;
  }
  parts.frame.textContent = frame ? `frame ${frame} of ${status.frames}` : '';
  const share = frame ? frame / status.frames * 100 : 0;
  parts.done.style.width = share + '%';
  parts.pass.setAttribute('aria-valuenow', Math.round(share));
}

function showLamp(name, online, status) {
  const parts = card(name);
  parts.online = online;
  parts.status = online ? status : null;
  parts.root.classList.toggle('offline', !online);
  const buttons = [parts.toggle, parts.stop, parts.previous, parts.next, parts.slider, parts.picker];
  buttons.forEach((control) => { control.disabled = !online; });
  if (!online) {
    parts.state.textContent = 'offline: its player is not running';
    parts.state.classList.add('bad');
    parts.file.textContent = '';
    showFrame(parts, 0);
    showOutput(parts, [0, 0, 0]);
    parts.patternsAsked = false;
    return;
  }
  const link = linkWords[status.link];
  parts.state.textContent = link ? `${status.state}, ${link}` : status.state;
  parts.state.classList.toggle('bad', status.link !== 'open');
  let what = baseName(status.file) || 'nothing loaded';
  if (status.items > 1)
    what += ` (item ${status.item} of ${status.items})`;
  parts.file.textContent = what;
  showFrame(parts, status.frame);
  if (status.state === 'stopped')
    showOutput(parts, [0, 0, 0]);
  parts.toggle.querySelector('use').setAttribute('href', status.state === 'playing' ? '#i-pause' : '#i-play');
  parts.toggle.setAttribute('aria-label', status.state === 'playing' ? 'pause' : 'play');
  const several = status.items > 1;
  parts.previous.disabled = !several;
  parts.next.disabled = !several;
  // A lamp of on/off bits takes no brightness.
  parts.slider.disabled = status.lamp_kind === 'bits';
  if (parts.sliding === null && document.activeElement !== parts.slider) {
    parts.slider.value = Math.round(status.brightness);
    parts.shown.textContent = Math.round(status.brightness) + ' %';
  }
  if (!parts.patternsAsked) {
    parts.patternsAsked = true;
    send(name, { command: 'patterns' }, true);
  }
  const current = baseName(status.file).replace(/\.txt$/, '');
  if ([...parts.picker.options].some((option) => option.value === current))
    parts.picker.value = current;
}

function showPatterns(name, patterns) {
  const parts = card(name);
  const picker = parts.picker;
  picker.replaceChildren(new Option(patterns.length ? 'choose…' : 'none in --patterns', ''));
  for (const pattern of patterns)
    picker.add(new Option(pattern, pattern));
  picker.disabled = !parts.online || !patterns.length;
  if (parts.status)
    showLamp(name, true, parts.status);
}

async function send(name, request, quiet) {
  const parts = card(name);
  const token = localStorage.getItem(tokenKey);
  if (!token)
    return askToken();
  let reply = null;
  let status = 0;
  try {
    const response = await fetch('api/lamps/' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
      cache: 'no-store',
    });
    status = response.status;
    reply = await response.json();
  } catch (failure) {
    parts.error.textContent = 'lamp-web did not answer: ' + failure.message;
    return;
  }
  if (status === 401)
    return askToken('That token is not the one lamp-web has.');
  if (!reply.ok) {
    parts.error.textContent = `${request.command} refused: ${reply.error}`;
    return;
  }
  if (!quiet)
    parts.error.textContent = '';
  if (request.command === 'patterns')
    showPatterns(name, reply.patterns || []);
}

function connect() {
  const token = takeToken();
  if (!token)
    return askToken();
  document.getElementById('login').hidden = true;
  setLive(false, 'connecting');
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/api/live`);
  socket.onopen = () => socket.send(JSON.stringify({ token }));
  socket.onmessage = (message) => {
    let event;
    try { event = JSON.parse(message.data); } catch { return; }
    if (event.error) {
      if (event.error === 'wrong token')
        askToken('That token is not the one lamp-web has.');
      else
        setLive(false, event.error);
      return;
    }
    switch (event.event) {
    case 'lamps':
      retryDelay = 1000;
      setLive(true, 'live');
      for (const lamp of event.lamps)
        showLamp(lamp.name, lamp.online, lamp.status);
      document.getElementById('empty').hidden = event.lamps.length > 0;
      break;
    case 'lamp':
      showLamp(event.name, event.online, event.status);
      break;
    case 'status': {
      const status = { ...event };
      delete status.event;
      delete status.lamp;
      showLamp(event.lamp, true, status);
      break;
    }
    case 'frame': {
      const parts = cards.get(event.lamp);
      if (!parts || !parts.status)
        break;
      if (event.output)
        showOutput(parts, event.output);
      showFrame(parts, event.frame);
      break;
    }
    }
  };
  socket.onclose = () => {
    socket = null;
    setLive(false, `reconnecting in ${Math.round(retryDelay / 1000)} s`);
    setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, retryMost);
  };
}

document.getElementById('login').addEventListener('submit', (submitted) => {
  submitted.preventDefault();
  const field = document.getElementById('token');
  localStorage.setItem(tokenKey, field.value.trim());
  field.value = '';
  connect();
});

connect();
