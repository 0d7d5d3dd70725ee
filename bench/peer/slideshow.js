// The render benchmark's peer: renders a slideshow with videoshow, which drives ffmpeg through
// fluent-ffmpeg (the one FFMPEG_PATH names, which bench_render sets to its own, else the one on
// PATH), from a JSON description that bench_render writes:
//   {"images": [{"path": ..., "caption": ..., "captionStart": ms, "captionEnd": ms}],
//    "seconds": each image's length, "fps": N,
//    "size": "WxH", "fade": seconds of each fade, "music": path, "output": path,
//    "outputOptions": ["-preset medium", ...], "subtitleStyle": {...}}
// Exits 0 once the file is written, 1 with videoshow's error on standard error.
//
//   node slideshow.js description.json
'use strict'

const fs = require('fs')
const videoshow = require('videoshow')

const description = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
const images = description.images.map((image) => ({
  path: image.path,
  caption: image.caption,
  captionStart: image.captionStart,
  captionEnd: image.captionEnd
}))
const options = {
  fps: description.fps,
  loop: description.seconds,
  transition: true,
  transitionDuration: description.fade,
  videoCodec: 'libx264',
  // No bitrate: the quality comes from outputOptions (-crf).
  videoBitrate: null,
  size: description.size,
  audioBitrate: '192k',
  audioChannels: 2,
  format: 'mp4',
  pixelFormat: 'yuv420p',
  subtitleStyle: description.subtitleStyle,
  // Each image's clip and the final pass with music and captions get these, so that they encode at
  // the quality of our final encode (videoshow joins the clips at fluent-ffmpeg's own settings).
  outputOptions: description.outputOptions
}

videoshow(images, options)
  .audio(description.music)
  .save(description.output)
  .on('error', (err, stdout, stderr) => {
    process.stderr.write(`videoshow: ${err && err.message ? err.message : err}\n${stderr || ''}\n`)
    process.exit(1)
  })
  .on('end', () => process.exit(0))
