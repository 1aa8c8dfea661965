// SPDX-License-Identifier: MIT
// Writes real packets of the sender libraries as files, for the parser's fuzzing seeds: each
// library sends to a socket of this script's own on 127.0.0.1, and each datagram it receives is
// saved as it came.
//   node capture.js FOLDER
'use strict';
const dgram = require('dgram');
const fs = require('fs');
const path = require('path');
const { Sender } = require('sacn');

const folder = process.argv[2];
if (!folder) {
    console.error('usage: node capture.js FOLDER');
    process.exit(2);
}
fs.mkdirSync(folder, { recursive: true });

const wanted = 6;
let saved = 0;
const socket = dgram.createSocket('udp4');
const bound = setTimeout(() => {
    console.error(`capture.js: only ${saved} of ${wanted} packets came`);
    process.exit(1);
}, 10000);
socket.on('message', (message) => {
    const kind = message.subarray(0, 7).toString('latin1') === 'Art-Net' ? 'artnet' : 'e131';
    fs.writeFileSync(path.join(folder, `${kind}-${saved}.bin`), message);
    if (++saved === wanted) {
        clearTimeout(bound);
        socket.close();
        process.exit(0);
    }
});
socket.bind(0, '127.0.0.1', async () => {
    const port = socket.address().port;
    const e131 = new Sender({ universe: 1, port, useUnicastDestination: '127.0.0.1',
        defaultPacketOptions: { sourceName: 'capture console', priority: 100 } });
    await e131.send({ payload: { 1: 255, 2: 128, 3: 0 }, useRawDmxValues: true });
    await e131.send({ payload: { 1: 100, 2: 50, 3: 25, 512: 100 }, priority: 200 });
    const far = new Sender({ universe: 63999, port, useUnicastDestination: '127.0.0.1' });
    await far.send({ payload: {} });
    e131.close();
    far.close();
    const artnet = require('artnet')({ host: '127.0.0.1', port, refresh: 60000 });
    artnet.set(0, 1, [10, 20, 30]);
    setTimeout(() => artnet.set(258, 510, [1, 2, 3]), 50);
    setTimeout(() => { artnet.set(32767, 1, 255); setTimeout(() => artnet.close(), 100); }, 100);
});
