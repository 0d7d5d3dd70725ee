import { describe, expect, it } from 'vitest';
import { TRANSITIONS } from '../../texts/motionVocabulary';
import { pickerSeed } from './StyleControls';
import {
  captionLines,
  clampNumber,
  cssFontFamily,
  isCaptionColor,
  isDirty,
  outlineShadow,
  percent,
  previewFontSize,
  previewPositionY,
  resolveFont,
  signed,
  styleGroups,
  toggleTransition,
  validationKey,
  withValue,
  workingCopy,
  SAMPLE_CAPTION,
} from './styleLabLogic';
import { styleTransitionLabel } from './styleTransitions';

const userStyle = () => ({
  id: 'user-1',
  name: 'Mine',
  builtin: false,
  transitions: { primary: ['cut', 'dissolve'], frequency: 0.4 },
  captions: { color: '#FFFFFF', highlightColor: '#ffd400', outlineColor: '#000000', size: 64 },
});

describe('the check before a save', () => {
  it.each([
    { change: {}, key: null },
    { change: { name: '   ' }, key: 'style.error.name' },
    // The name is checked before the colours, and the colours before the transitions.
    {
      change: { name: '', captions: { color: 'red' }, transitions: { primary: [] } },
      key: 'style.error.name',
    },
    {
      change: { captions: { color: 'red' }, transitions: { primary: [] } },
      key: 'style.error.color',
    },
    { change: { captions: { highlightColor: '#12345' } }, key: 'style.error.color' },
    { change: { captions: { outlineColor: '' } }, key: 'style.error.color' },
    { change: { captions: { color: '#fff' } }, key: null },
    { change: { captions: { color: '#11223344' } }, key: null },
    { change: { transitions: { primary: [] } }, key: 'style.error.transitions' },
    { change: { transitions: {} }, key: 'style.error.transitions' },
  ])('$change gives $key', ({ change, key }) => {
    const base = userStyle();
    const style = {
      ...base,
      ...change,
      captions: { ...base.captions, ...(change as { captions?: object }).captions },
      transitions: { ...((change as { transitions?: object }).transitions ?? base.transitions) },
    };
    expect(validationKey(style)).toBe(key);
  });

  it.each([
    ['#fff', true],
    ['#FFFFFF', true],
    ['#ffffff80', true],
    ['#ffff', false],
    ['fff', false],
    ['#ggg', false],
    [' #fff', false],
    [null, false],
  ])('caption colour %s is %s', (value, ok) => expect(isCaptionColor(value)).toBe(ok));
});

describe('the working copy', () => {
  it('is a deep copy that becomes dirty on a nested change and clean again when undone', () => {
    const stored = userStyle();
    const copy = workingCopy(stored);
    expect(isDirty(stored, copy)).toBe(false);
    const edited = withValue(copy, ['captions', 'size'], 80);
    expect(stored.captions.size).toBe(64);
    expect(copy.captions).toEqual(stored.captions);
    expect(isDirty(stored, edited)).toBe(true);
    expect(isDirty(stored, withValue(edited, ['captions', 'size'], 64))).toBe(false);
  });

  it('is never dirty for a built-in style, nor without a stored style', () => {
    const builtin = { ...userStyle(), builtin: true };
    expect(isDirty(builtin, { ...builtin, name: 'Other' })).toBe(false);
    expect(isDirty(null, userStyle())).toBe(false);
  });

  it('toggles a transition at the end or out of the list', () => {
    expect(toggleTransition(['cut', 'dissolve'], 'glitch')).toEqual(['cut', 'dissolve', 'glitch']);
    expect(toggleTransition(['cut', 'dissolve'], 'cut')).toEqual(['dissolve']);
  });

  it('offers every transition kind the renderer knows, each with a label', () => {
    expect(TRANSITIONS).toHaveLength(22);
    for (const kind of ['shapeReveal', 'bloom', 'stripes', 'paperTear'])
      expect(TRANSITIONS).toContain(kind);
    expect(styleTransitionLabel('fadeBlack')).toBe('Dip to black');
    expect(styleTransitionLabel('bloom')).toBe('Bloom');
    expect(styleTransitionLabel('unknownKind')).toBe('unknownKind');
  });

  it('groups the user styles before the built-in ones and leaves out an empty custom group', () => {
    const builtin = { id: 'b', builtin: true };
    expect(
      styleGroups([builtin, userStyle()]).map((g) => [g.key, g.styles.map((s) => s.id)]),
    ).toEqual([
      ['custom', ['user-1']],
      ['builtin', ['b']],
    ]);
    expect(styleGroups([builtin]).map((g) => g.key)).toEqual(['builtin']);
  });
});

describe('the caption preview', () => {
  it.each([
    { chars: 4, lines: 1, out: [['Sample']] },
    { chars: 1, lines: 4, out: [['Sample'], ['caption'], ['in'], ['this']] },
    { chars: 13, lines: 2, out: [['Sample'], ['caption', 'in']] },
    {
      chars: 14,
      lines: 2,
      out: [
        ['Sample', 'caption'],
        ['in', 'this', 'style'],
      ],
    },
    {
      chars: 17,
      lines: 2,
      out: [
        ['Sample', 'caption', 'in'],
        ['this', 'style'],
      ],
    },
    { chars: 80, lines: 1, out: [['Sample', 'caption', 'in', 'this', 'style']] },
    { chars: 14, lines: 0, out: [['Sample', 'caption']] },
  ])('$chars characters and $lines lines', ({ chars, lines, out }) => {
    expect(captionLines(SAMPLE_CAPTION, chars, lines)).toEqual(out);
  });

  it('scales to the 176 px frame, with a floor on the font size and a clamped position', () => {
    expect(previewFontSize(1080)).toBeCloseTo(176);
    expect(previewFontSize(20)).toBe(6);
    expect(previewPositionY(0)).toBe(0.05);
    expect(previewPositionY(1)).toBe(0.95);
    expect(previewPositionY(0.5)).toBe(0.5);
  });

  it('draws the outline in eight directions', () => {
    const parts = outlineShadow(2, '#000').split(', ');
    expect(parts).toHaveLength(8);
    expect(parts).toContain('-2px -2px 0 #000');
    expect(parts).toContain('2px 0px 0 #000');
    expect(outlineShadow(0, '#000')).toBe('');
  });
});

describe('the font table', () => {
  it.each([
    { font: 'Segoe UI', bold: false, family: 'Lato', weight: 400 },
    { font: 'Segoe UI', bold: true, family: 'Lato', weight: 700 },
    { font: 'Segoe UI Black', bold: false, family: 'Lato', weight: 900 },
    { font: 'segoe ui semibold', bold: true, family: 'Lato', weight: 600 },
    { font: 'Arial', bold: false, family: 'Liberation Sans', weight: 400 },
    { font: 'Times New Roman', bold: true, family: 'Liberation Serif', weight: 700 },
    { font: 'Courier New', bold: false, family: 'Liberation Mono', weight: 400 },
    { font: 'Impact', bold: false, family: 'Liberation Sans Narrow', weight: 700 },
    { font: 'Bahnschrift', bold: false, family: 'Inter', weight: 400 },
    { font: 'Playfair Display', bold: false, family: 'Playfair Display', weight: 400 },
  ])('$font (bold $bold) is $family $weight', ({ font, bold, family, weight }) => {
    expect(resolveFont(font, bold)).toEqual({ family, weight });
  });

  it('lists the installed family first for the preview', () => {
    expect(cssFontFamily('Segoe UI Black')).toBe(
      "'Lato', 'Segoe UI Black', 'DejaVu Sans', sans-serif",
    );
    expect(cssFontFamily("O'Brien")).toBe("'O\\'Brien', 'DejaVu Sans', sans-serif");
  });
});

describe('the displays', () => {
  it.each([
    [percent(0.375), '38 %'],
    [percent(1), '100 %'],
    [signed(0.25), '+0.25'],
    [signed(-0.1), '-0.10'],
    [signed(-0.001), '0.00'],
    [signed(0), '0.00'],
    [pickerSeed('#AABBCCDD'), '#aabbcc'],
    [pickerSeed('#fff'), '#000000'],
  ])('%s is %s', (shown, expected) => expect(shown).toBe(expected));

  it.each([
    [500, 8, 300, 300],
    [2, 8, 300, 8],
    [Number.NaN, 1, 4, 1],
    [3, 1, 4, 3],
  ])('clamps %s into %s..%s', (value, low, high, out) =>
    expect(clampNumber(value, low, high)).toBe(out),
  );
});
