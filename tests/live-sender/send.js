// SPDX-License-Identifier: MIT
// Drives the real E1.31 and Art-Net senders (the npm packages sacn and artnet) for the tests,
// to 127.0.0.1 only. One JSON command a line on stdin, each answered with one line on stdout:
//   {"id": "a", "e131": {"universe": 1, "priority": 100, "name": "console A"},
//    "address": 1, "levels": [10, 20, 30], "hz": 44}      -> "sent a"
//   {"id": "b", "artnet": {"universe": 0}, "address": 1, "levels": [1, 2, 3]}  -> "sent b"
//   {"id": "a", "stop": true}     (stops sending, so the source times out)   -> "stopped a"
// A sender's first command makes it (its CID from its id); later ones send new levels. Ends at
// the end of stdin, or after a bound, whichever is first.
'use strict';
const readline = require('readline');
const { Sender } = require('sacn');
const artnet = require('artnet');

const kHost = '127.0.0.1';
const kBound = 300000;
const senders = new Map();

function cidOf(id) {
    const cid = Buffer.alloc(16);
    cid.write(`lamp-test-${id}`.slice(0, 16), 'latin1');
    return cid;
}

async function command(line) {
    const c = JSON.parse(line);
    let sender = senders.get(c.id);
    if (c.stop) {
        if (sender)
            sender.close();
        senders.delete(c.id);
        return `stopped ${c.id}`;
    }
    const address = c.address || 1;
    if (c.e131) {
        if (!sender) {
            sender = new Sender({ universe: c.e131.universe, useUnicastDestination: kHost,
                minRefreshRate: c.hz || 0,
                defaultPacketOptions: { cid: cidOf(c.id), sourceName: c.e131.name || c.id,
                    priority: c.e131.priority === undefined ? 100 : c.e131.priority,
                    useRawDmxValues: true } });
            senders.set(c.id, sender);
        }
        const payload = {};
        c.levels.forEach((level, n) => { payload[address + n] = level; });
        await sender.send({ payload });
    } else if (c.artnet) {
        if (!sender) {
            const node = artnet({ host: kHost, refresh: c.refresh || 100, sendAll: true });
            sender = { node, close: () => node.close() };
            senders.set(c.id, sender);
        }
        await new Promise((resolve, reject) => sender.node.set(c.artnet.universe, address,
            c.levels, (err) => (err ? reject(err) : resolve())));
    } else {
        throw new Error(`neither e131 nor artnet: ${line}`);
    }
    return `sent ${c.id}`;
}

const bound = setTimeout(() => process.exit(0), kBound);
const input = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
input.on('line', (line) => {
    queue = queue.then(() => command(line))
        .then((answer) => process.stdout.write(`${answer}\n`))
        .catch((err) => {
            process.stdout.write(`error ${err.message}\n`);
        });
});
input.on('close', () => queue.then(() => {
    for (const sender of senders.values())
        sender.close();
    clearTimeout(bound);
}));
