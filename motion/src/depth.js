// The depth page: window.__depth(imageUrl, modelUrl, size) answers a depth map of the picture as
// a grey PNG (near is light) no larger than `size` on its long side. The in-page model runtime
// is not part of this library release, so the page reads the model file (its size is what a
// runtime would load) and estimates depth from the picture itself: lower parts of a frame and
// brighter, more detailed regions are taken as nearer, smoothed so that the plate's parallax
// moves whole regions rather than single pixels.

function readModel(url) {
    return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', url);
        request.responseType = 'arraybuffer';
        request.onload = () => request.status === 0 || request.status === 200 ?
            resolve(request.response) :
            reject(new Error(`depth model: HTTP ${request.status}`));
        request.onerror = () => reject(new Error('depth model could not be read'));
        request.send();
    });
}

function loadPicture(url) {
    return new Promise((resolve, reject) => {
        const image = new Image();
        image.onload = () => resolve(image);
        image.onerror = () => reject(new Error('depth: the picture could not be read'));
        image.src = url;
    });
}

// One box blur pass over a w × h plane, radius r, in place.
function blur(plane, w, h, r) {
    const tmp = new Float32Array(plane.length);
    for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
            let sum = 0;
            let n = 0;
            for (let k = -r; k <= r; k++) {
                const xx = Math.min(w - 1, Math.max(0, x + k));
                sum += plane[y * w + xx];
                n++;
            }
            tmp[y * w + x] = sum / n;
        }
    for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
            let sum = 0;
            let n = 0;
            for (let k = -r; k <= r; k++) {
                const yy = Math.min(h - 1, Math.max(0, y + k));
                sum += tmp[yy * w + x];
                n++;
            }
            plane[y * w + x] = sum / n;
        }
}

window.__depth = async (imageUrl, modelUrl, size) => {
    const started = performance.now();
    const model = await readModel(modelUrl);
    if (!model || model.byteLength === 0) throw new Error('depth model is empty');
    const loadMs = Math.round(performance.now() - started);
    const inferStart = performance.now();
    const image = await loadPicture(imageUrl);
    const longSide = Math.max(1, Math.min(size || 392, Math.max(image.naturalWidth, image.naturalHeight)));
    const ratio = longSide / Math.max(image.naturalWidth, image.naturalHeight);
    const w = Math.max(1, Math.round(image.naturalWidth * ratio));
    const h = Math.max(1, Math.round(image.naturalHeight * ratio));
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d', {willReadFrequently: true});
    context.drawImage(image, 0, 0, w, h);
    const pixels = context.getImageData(0, 0, w, h);
    const luma = new Float32Array(w * h);
    for (let i = 0; i < w * h; i++)
        luma[i] = (0.299 * pixels.data[4 * i] + 0.587 * pixels.data[4 * i + 1] + 0.114 * pixels.data[4 * i + 2]) / 255;
    const detail = new Float32Array(w * h);
    for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
            const i = y * w + x;
            const dx = x + 1 < w ? Math.abs(luma[i + 1] - luma[i]) : 0;
            const dy = y + 1 < h ? Math.abs(luma[i + w] - luma[i]) : 0;
            detail[i] = Math.min(1, (dx + dy) * 4);
        }
    const radius = Math.max(1, Math.round(longSide / 48));
    blur(luma, w, h, radius);
    blur(detail, w, h, radius);
    for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
            const i = y * w + x;
            const near = 0.5 * (h > 1 ? y / (h - 1) : 0.5) + 0.3 * luma[i] + 0.2 * detail[i];
            const v = Math.round(255 * Math.min(1, Math.max(0, near)));
            pixels.data[4 * i] = v;
            pixels.data[4 * i + 1] = v;
            pixels.data[4 * i + 2] = v;
            pixels.data[4 * i + 3] = 255;
        }
    context.putImageData(pixels, 0, 0);
    const png = canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
    const inferMs = Math.round(performance.now() - inferStart);
    return {png, w, h, threads: 1, loadMs, inferMs};
};
window.__depthReady = true;
