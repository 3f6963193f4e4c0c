// Closes itself, then tells through the shared buffer what a post gave.
globalThis.onmessage = (e) => {
  const view = new Int32Array(e.data);
  close();
  try { postMessage(1); view[0] = 1; } catch (err) { view[0] = err.message === 'worker not alive' ? 2 : 3; }
};
