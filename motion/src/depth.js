// The depth page. It announces itself ready; the in-page model runtime is not part of this
// library release, so every request fails, and the plates estimate their depth themselves.
window.__depth = async () => {
  throw new Error('depth model runtime is not installed in this motion library');
};
window.__depthReady = true;
