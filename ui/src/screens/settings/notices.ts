// The credits and the notices of the open-source parts shipped with the interface.

/** One credited source of icons, data, drawings, maps, models, sounds or fonts. */
export interface Credit {
  kind: string;
  source: string;
  licence: string;
  url: string;
}

export const CREDITS: readonly Credit[] = [
  { kind: 'Icons', source: 'game-icons.net', licence: 'CC BY 3.0', url: 'https://game-icons.net' },
  { kind: 'Anatomical drawings', source: 'Servier Medical Art', licence: 'CC BY 2.5', url: 'https://smart.servier.com' },
  { kind: 'Place data', source: 'GeoNames', licence: 'CC BY 4.0', url: 'https://www.geonames.org' },
  { kind: 'Satellite maps', source: 'Sentinel-2 cloudless by EOX', licence: 'CC BY 4.0', url: 'https://s2maps.eu' },
  { kind: 'Interface icons', source: 'Lucide, Feather, Tabler', licence: 'MIT · ISC · CC0', url: 'https://lucide.dev' },
  { kind: '3D models and sounds', source: 'Poly Haven, Kenney', licence: 'CC0', url: 'https://polyhaven.com' },
  { kind: 'Fonts', source: 'Inter, Noto, DejaVu', licence: 'SIL OFL 1.1', url: 'https://openfontlicense.org' },
];

const MIT = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`;

const ISC = `Permission to use, copy, modify, and/or distribute this software for any purpose with or without fee is hereby granted, provided that the above copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`;

const PACKAGES: readonly { name: string; copyright: string; licence: 'MIT' | 'ISC' }[] = [
  { name: 'react, react-dom, scheduler', copyright: 'Copyright (c) Meta Platforms, Inc. and affiliates.', licence: 'MIT' },
  { name: 'react-router', copyright: 'Copyright (c) React Training LLC 2015-2019, Remix Software Inc. 2020-2021, Shopify Inc. 2022-2023', licence: 'MIT' },
  { name: 'zustand', copyright: 'Copyright (c) 2019 Paul Henschel', licence: 'MIT' },
  { name: 'lucide-react', copyright: 'Copyright (c) for portions of Lucide are held by Cole Bemis 2013-2022 as part of Feather (MIT). All other copyright (c) for Lucide are held by Lucide Contributors 2022.', licence: 'ISC' },
  { name: 'cookie, set-cookie-parser', copyright: 'Copyright (c) 2012-2014 Roman Shtylman, 2015 Douglas Christopher Wilson, 2015 Nathan Friedly', licence: 'MIT' },
];

/** The full notice text of the interface's open-source parts. */
export const LICENCE_NOTICE: string = PACKAGES.map(
  (p) => `${p.name} (${p.licence})\n${p.copyright}\n\n${p.licence === 'MIT' ? MIT : ISC}`,
).join('\n\n────────────────────────────────────────\n\n');
