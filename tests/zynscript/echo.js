// Echoes every message; a {describe} message is answered with what arrived.
globalThis.onmessage = (e) => {
  const d = e.data;
  if (d && d.describe) {
    const v = d.describe;
    postMessage({ shared: v.a === v.b, kinds: Object.values(v).map(x => typeof x).join() });
  } else {
    postMessage(d);
  }
};
