// The vision page of the AI edit, opened from file: URLs in the program's headless browser. It
// runs two MediaPipe solutions on frames the program decodes with ffmpeg and hands over as
// base64 RGB: the BlazeFace short-range face detector and the selfie segmenter. Every file the
// solutions load comes from the folders beside this page; nothing is fetched from elsewhere.
//
//   window.__visionStart(kind, options)  'faces' or 'matte': builds the solution and runs one
//                                        blank frame through it, so that a graph that cannot
//                                        start fails here, with its own message
//   window.__faces(rgb64, w, h, known, scan)
//                                        the faces of one frame, {found, candidates, squares}:
//                                        the whole frame's and the squares' that still need
//                                        confirming, [x, y, w, h, score, eyeY] each, fractions of
//                                        the frame (eyeY null without keypoints), and whether
//                                        every square was looked at; known (optional): boxes
//                                        [x, y, w, h, whole] of the faces a recent frame showed,
//                                        whole 0 for a face only a square showed; scan (optional,
//                                        true when left out): look at the whole frame and every
//                                        square, else only at the squares that hold a known face
//                                        only a square showed or one the whole frame misses, and
//                                        at the whole frame unless those squares hold every known
//                                        face (or none is known)
//   window.__matte(rgb64, w, h)          the person probability of one frame at w × h, one byte
//                                        per pixel (0..255), base64
'use strict';

(() => {
  const folders = {
    faces: './mediapipe/face_detection/',
    matte: './mediapipe/selfie_segmentation/',
  };

  // The solutions read their graph and model with fetch(), which Chromium refuses for file:
  // URLs; the same files are read with XMLHttpRequest, which the browser session allows for the
  // files beside the page.
  const pageFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = new URL(typeof input === 'string' ? input : input.url, document.baseURI);
    if (url.protocol !== 'file:') return pageFetch(input, init);
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('GET', url.href);
      request.responseType = 'arraybuffer';
      request.onload = () =>
        request.status === 0 || request.status === 200
          ? resolve(new Response(request.response, { status: 200 }))
          : reject(new Error(`cannot read ${url.pathname} (${request.status})`));
      request.onerror = () => reject(new Error(`cannot read ${url.pathname}`));
      request.send();
    });
  };

  const solutions = {};
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const maskCanvas = document.createElement('canvas');
  const maskContext = maskCanvas.getContext('2d', { willReadFrequently: true });

  // The bytes of a base64 text (natively where the browser can).
  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }

  // Puts a w × h RGB frame given as base64 on the canvas.
  function drawFrame(rgb64, w, h) {
    const rgb = fromBase64(rgb64);
    if (rgb.length !== w * h * 3) throw new Error(`a frame of ${rgb.length} bytes is not ${w}x${h} RGB`);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const image = context.createImageData(w, h);
    const out = image.data;
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      out[j] = rgb[i];
      out[j + 1] = rgb[i + 1];
      out[j + 2] = rgb[i + 2];
      out[j + 3] = 255;
    }
    context.putImageData(image, 0, 0);
    return canvas;
  }

  // Runs one frame through a solution and answers what its results listener got.
  function run(solution, image) {
    return new Promise((resolve, reject) => {
      solution.pending = resolve;
      solution.instance.send({ image }).catch((error) => {
        solution.pending = null;
        reject(error);
      });
    }).finally(() => {
      solution.pending = null;
    });
  }

  // The solution hands its listener each frame back as an image besides the detections: a draw
  // and a copy in the software GL on every call. Nothing here reads that image, so the
  // listener's outputs lose it before the graph starts. The solution's script is pinned and
  // checked, and keeps its configuration (the listeners with their outputs) in an object of its
  // own; where that is not found, the image is made as before.
  function withoutResultImage(instance) {
    for (const inner of Object.values(instance)) {
      if (!inner || typeof inner !== 'object') continue;
      for (const config of Object.values(inner)) {
        if (!config || typeof config !== 'object' || !Array.isArray(config.listeners)) continue;
        for (const listener of config.listeners)
          if (listener && listener.outs && typeof listener.outs.image === 'string') delete listener.outs.image;
      }
    }
  }

  function make(kind, options) {
    const folder = folders[kind];
    const locateFile = (file) => folder + file;
    const solution = { pending: null, instance: null };
    if (kind === 'faces') {
      solution.instance = new window.FaceDetection({ locateFile });
      withoutResultImage(solution.instance);
      solution.instance.setOptions({
        model: 'short',
        minDetectionConfidence: options.minScore ?? 0.5,
        useCpuInference: options.cpu ?? true,
      });
    } else {
      solution.instance = new window.SelfieSegmentation({ locateFile });
      solution.instance.setOptions({ modelSelection: options.landscape ? 1 : 0, useCpuInference: options.cpu ?? true });
    }
    solution.instance.onResults((results) => {
      if (solution.pending) solution.pending(results);
    });
    return solution;
  }

  window.__visionStart = async (kind, options = {}) => {
    if (!(kind in folders)) throw new Error(`no vision solution ${kind}`);
    const global = kind === 'faces' ? 'FaceDetection' : 'SelfieSegmentation';
    if (typeof window[global] !== 'function') throw new Error(`the ${global} script did not load`);
    const started = performance.now();
    if (solutions[kind]) await solutions[kind].instance.close();
    const solution = make(kind, options);
    await solution.instance.initialize();
    const blank = document.createElement('canvas');
    blank.width = 64;
    blank.height = 64;
    blank.getContext('2d').fillRect(0, 0, 64, 64);
    await run(solution, blank);
    solutions[kind] = solution;
    return { ms: Math.round(performance.now() - started) };
  };

  // The detector letterboxes what it is given into 128 × 128 pixels, where faces under about a
  // fifth of the frame's long side are too small to be found. So a wide (or tall) frame is looked
  // at whole and then as three overlapping squares of its short side, which see faces nearly
  // three times larger; a face of up to two thirds of the short side lies wholly inside one of
  // them. The squares are skipped when the whole frame shows a face of at least two fifths of its
  // height: any face the edit weighs beside it (three fifths of its area) is large enough to be
  // seen whole.
  //
  // The whole frame's finds stand as they are. A square's find that the whole frame did not see
  // is only a candidate: at the squares' scale, buildings at night, a harbour, leaves and the
  // blurred heads of a crowd pass for faces now and then, and a second look by this detector at
  // a larger crop confirms most of them. The candidates are answered apart, for the program to
  // confirm with another detector.
  const largeFace = 0.4;

  function regions(w, h) {
    const all = [[0, 0, w, h]];
    const side = Math.min(w, h);
    if (Math.max(w, h) < side * 1.2) return all;
    for (let k = 0; k < 3; k++) {
      const offset = Math.round((k * (Math.max(w, h) - side)) / 2);
      all.push(w > h ? [offset, 0, side, side] : [0, offset, side, side]);
    }
    return all;
  }

  const tile = document.createElement('canvas');
  const tileContext = tile.getContext('2d');
  // The detector's own input is a 128-pixel square.
  const tileSide = 128;

  // The overlap of two boxes [x, y, w, h, ...] over their union.
  function overlap(a, b) {
    const x = Math.max(0, Math.min(a[0] + a[2], b[0] + b[2]) - Math.max(a[0], b[0]));
    const y = Math.max(0, Math.min(a[1] + a[3], b[1] + b[3]) - Math.max(a[1], b[1]));
    const both = x * y;
    return both / (a[2] * a[3] + b[2] * b[3] - both);
  }

  // The faces the detector finds in the region [rx, ry, rw, rh] of the frame, as boxes in the
  // frame's fractions.
  async function detect(solution, frame, w, h, [rx, ry, rw, rh]) {
    // The region is handed over at the size the detector reads, its long side 128 pixels: the
    // graph would scale it down to that itself, at a far higher cost for a large frame.
    const scale = Math.min(1, tileSide / Math.max(rw, rh));
    const tw = Math.max(1, Math.round(rw * scale));
    const th = Math.max(1, Math.round(rh * scale));
    if (tile.width !== tw || tile.height !== th) {
      tile.width = tw;
      tile.height = th;
    }
    tileContext.imageSmoothingQuality = 'high';
    tileContext.drawImage(frame, rx, ry, rw, rh, 0, 0, tw, th);
    const results = await run(solution, tile);
    const boxes = [];
    for (const d of results.detections || []) {
      const box = d.boundingBox;
      const eye = eyeY(d.landmarks || []);
      boxes.push([
        (rx + (box.xCenter - box.width / 2) * rw) / w,
        (ry + (box.yCenter - box.height / 2) * rh) / h,
        (box.width * rw) / w,
        (box.height * rh) / h,
        score(d),
        eye === null ? null : (ry + eye * rh) / h,
      ]);
    }
    return boxes;
  }

  // In a recording the same faces stay from frame to frame, and the squares cost three times the
  // whole frame's pass. So the program asks for every square only now and then (every two
  // seconds, and after a cut); between those frames a square is looked at only where a face a
  // recent frame showed is not seen again by the whole frame, and a frame where nothing was found
  // of late costs the whole frame's pass alone. A known face only a square showed has its square
  // looked at straight away, and while those squares hold every known face, the whole frame, too
  // small to show them better, is left alone. (A weak find still goes to the program's
  // confirmation as always.)
  const sameFace = 0.3;

  function showsAgain(found, box) {
    return found.some((face) => overlap(face, box) >= sameFace);
  }

  // Whether the square s holds the box [x, y, w, h] (pixels) whole.
  function holds(s, box) {
    return box[0] >= s[0] && box[1] >= s[1] && box[0] + box[2] <= s[0] + s[2] && box[1] + box[3] <= s[1] + s[3];
  }

  // The square that holds the box best: the one whose centre lies nearest to the box's, among
  // those that hold it whole when any does.
  function squareHolding(squares, box) {
    const cx = box[0] + box[2] / 2;
    const cy = box[1] + box[3] / 2;
    const distance = (s) => Math.hypot(s[0] + s[2] / 2 - cx, s[1] + s[3] / 2 - cy);
    const whole = squares.filter((s) => holds(s, box));
    return (whole.length > 0 ? whole : squares).reduce((best, s) => (distance(s) < distance(best) ? s : best));
  }

  // A known face seen by the whole frame (boxes without the fifth value count as such).
  const seenWhole = (box) => box[4] !== 0;

  window.__faces = async (rgb64, w, h, known, scan) => {
    const solution = solutions.faces;
    if (!solution) throw new Error('the face detector was not started');
    const frame = drawFrame(rgb64, w, h);
    const [whole, ...squares] = regions(w, h);
    const recent = Array.isArray(known) ? known : [];
    const full = scan !== false || squares.length === 0;
    const pixels = (box) => [box[0] * w, box[1] * h, box[2] * w, box[3] * h];
    // Between full looks: the squares of the faces only a square showed, and the whole frame
    // unless those squares hold every other known face too (or nothing is known).
    const chosen = new Set();
    if (!full) for (const box of recent) if (!seenWhole(box)) chosen.add(squareHolding(squares, pixels(box)));
    const inChosen = (box) => [...chosen].some((s) => holds(s, pixels(box)));
    let found = null;
    if (full || recent.length === 0 || !recent.every(inChosen)) {
      found = await detect(solution, frame, w, h, whole);
      if (found.some((box) => box[3] >= largeFace && box[4] >= 0.5)) return { found, candidates: [], squares: false };
      // A face the whole frame showed before and misses now is looked for in its square.
      if (!full)
        for (const box of recent)
          if (seenWhole(box) && !showsAgain(found, box)) chosen.add(squareHolding(squares, pixels(box)));
    }
    const looked = full ? squares : squares.filter((square) => chosen.has(square));
    const seen = [];
    for (const square of looked) seen.push(...(await detect(solution, frame, w, h, square)));
    // One face seen in two squares is a candidate once, as its surest sighting.
    seen.sort((a, b) => b[4] - a[4]);
    const candidates = [];
    const sightings = found || [];
    for (const box of seen)
      if (
        sightings.every((other) => overlap(box, other) < 0.3) &&
        candidates.every((other) => overlap(box, other) < 0.3)
      )
        candidates.push(box);
    return { found: sightings, candidates, squares: looked.length === squares.length };
  };

  // The detection's confidence: its first classification's score. The solution's script is
  // minified and names the classifications and the score's key as it likes, so the score is the
  // number of the first classification that is not its index.
  function score(detection) {
    for (const value of Object.values(detection)) {
      if (!Array.isArray(value) || value.length === 0 || typeof value[0] !== 'object' || value[0] === null) continue;
      if ('x' in value[0] || 'xCenter' in value[0]) continue;
      for (const [key, number] of Object.entries(value[0]))
        if (key !== 'index' && typeof number === 'number') return number;
    }
    return 0;
  }

  // The eye line: the mean height of the first two keypoints, which are the eyes.
  function eyeY(points) {
    return points.length >= 2 ? (points[0].y + points[1].y) / 2 : null;
  }

  window.__matte = async (rgb64, w, h) => {
    const solution = solutions.matte;
    if (!solution) throw new Error('the segmenter was not started');
    const results = await run(solution, drawFrame(rgb64, w, h));
    const mask = results.segmentationMask;
    if (!mask) throw new Error('the segmenter gave no mask');
    if (maskCanvas.width !== w || maskCanvas.height !== h) {
      maskCanvas.width = w;
      maskCanvas.height = h;
    }
    maskContext.clearRect(0, 0, w, h);
    maskContext.drawImage(mask, 0, 0, w, h);
    const pixels = maskContext.getImageData(0, 0, w, h).data;
    // The mask carries the probability in its red channel (and in alpha where it was drawn).
    const mask8 = new Uint8Array(w * h);
    for (let i = 0; i < w * h; i++) mask8[i] = pixels[4 * i + 3] === 0 ? 0 : pixels[4 * i];
    return toBase64(mask8);
  };

  window.__visionReady = true;
})();
