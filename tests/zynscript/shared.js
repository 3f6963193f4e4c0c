// Writes into the SharedArrayBuffer it is sent, then says so.
globalThis.onmessage = (e) => {
  new Int32Array(e.data)[0] = 7;
  postMessage('written');
};
