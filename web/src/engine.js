// The page's side of a worker: requests and their replies. The worker's
// script, with the WebAssembly inside, is part of the page's own script and
// starts from a Blob: a page opened from disk may start no other worker.

import workerSource from 'veltra:worker-source';

let workerURL = null;

export class Engine {
  constructor() {
    this.start();
  }

  start() {
    workerURL ??= URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
    this.worker = new Worker(workerURL);
    this.pending = new Map();
    this.next = 1;
    this.worker.onmessage = ({ data }) => {
      const p = this.pending.get(data.id);
      if (!p) return;
      if (data.kind === 'out' || data.kind === 'err') {
        p.handlers[data.kind]?.(data.bytes);
        return;
      }
      this.pending.delete(data.id);
      if (data.kind === 'failed') p.reject(new Error(data.message));
      else p.resolve(data);
    };
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.fail(new Error(e.message || 'the worker stopped'));
      this.restart();
    };
  }

  // Sends a request; handlers.out and handlers.err receive the bytes a
  // run writes as it goes. Resolves with the final reply.
  request(message, handlers = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, handlers });
      this.worker.postMessage({ ...message, id });
    });
  }

  fail(error) {
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
  }

  // Stops whatever the worker does, at once, and starts a fresh one; the
  // requests under way end with error.
  restart(error = new Error('stopped')) {
    this.worker.terminate();
    this.fail(error);
    this.start();
  }
}
