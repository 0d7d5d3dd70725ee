import { describe, expect, it } from 'vitest';
import {
  classifyError,
  classifyErrorId,
  errorDetails,
  errorText,
  isOfflineError,
  translateCoreText,
} from './index';

describe('errorText', () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    { failure: undefined, text: 'Unknown error' },
    { failure: null, text: 'Unknown error' },
    { failure: 'plain', text: 'plain' },
    { failure: new Error('thrown'), text: 'thrown' },
    { failure: { message: 'from object' }, text: 'from object' },
    { failure: { code: 7 }, text: '{"code":7}' },
    { failure: 42, text: '42' },
    { failure: cyclic, text: '[object Object]' },
    { failure: 'NOT_FOUND: Scene does not exist.', text: 'Scene does not exist.' },
    { failure: 'CLOUD:insufficient_credits: Not enough credit', text: 'Not enough credit' },
    { failure: 'NOT_FOUND: CLOUD:not_found: Gone', text: 'Gone' },
    { failure: 'CLOUD:Bad-Code: kept', text: 'CLOUD:Bad-Code: kept' },
    {
      failure: 'CLOUD:validation: Invalid request: The code is not correct.',
      text: 'The code is not correct.',
    },
    { failure: 'CLOUD:validation: Invalid request: ', text: 'Invalid request: ' },
    {
      failure: 'Invalid request: kept outside a cloud refusal',
      text: 'Invalid request: kept outside a cloud refusal',
    },
  ])('$failure shows as "$text"', ({ failure, text }) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('translateCoreText', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    [
      'Přerušeno – aplikace byla ukončena během zpracování',
      'Interrupted – the app was closed during processing.',
    ],
    [
      'INTERRUPTED – THE APP WAS CLOSED DURING PROCESSING.',
      'Interrupted – the app was closed during processing.',
    ],
    [
      'AI script hotovo za 12,5 s (vstup 1200 / výstup 830 tokenů, cache)',
      'AI script done in 12,5s (input 1200 / output 830 tokens, cache)',
    ],
    [
      'AI review done in 3.1s (input 10 / output 20 tokens)',
      'AI review done in 3.1s (input 10 / output 20 tokens)',
    ],
    ['Použito: shorter intro', 'Applied: shorter intro'],
    ['Neprovedeno: new music', 'Not applied: new music'],
    ['popiš, co se má změnit', 'Describe what should change.'],
    ['749 slov, jazyk en', '749 words, language en'],
    ['1 words, language cs', '1 word, language cs'],
    ['3 checks · 1 fix · all good', '3 checks · 1 fix · all good'],
    ['1 kontrola · 2 opravy', '1 check · 2 fixes'],
    ['3 checks · something else', '3 checks · something else'],
    ['2 problémy k vyřešení (1 závažný)', '2 issues to resolve (1 serious)'],
    ['1 issue to resolve', '1 issue to resolve'],
    ['vše v pořádku', 'all good'],
    ['Výroba: Moon landing', 'Production: Moon landing'],
    ['Export AI střih a AI střih', 'Export AI Cut a AI Cut'],
    ['Voiceover: scéna 2/9', 'Voiceover: scene 2/9'],
    ['Záběry: scéna 10/12 hledání', 'Footage: scene 10/12 hledání'],
    ['Hotovo.', 'Done'],
    ['Připraveno', 'Ready'],
    ['Čtení metadat: a.mp4', 'Reading metadata: a.mp4'],
    ['Soubor: přístup odepřen, přístup odepřen', 'Soubor: access denied, access denied'],
    [
      'Není nastavený žádný AI poskytovatel. Vložte API klíč v Nastavení → AI poskytovatelé.',
      'No AI provider is set up. Add an API key in Settings → Developer mode.',
    ],
    ['Something unknown', 'Something unknown'],
    ['Voice sample cloud:en-oliver', 'Voice sample: Oliver'],
    [
      'Added 1 elements for a livelier edit (punch-ins on key words, transitions, graphics).',
      'Added 1 element for a livelier edit (punch-ins on key words, transitions, graphics).',
    ],
    [
      'Added 4 elements for a livelier edit (punch-ins on key words, transitions, graphics).',
      'Added 4 elements for a livelier edit (punch-ins on key words, transitions, graphics).',
    ],
    // The plan's own notes count in the singular for one and pass unchanged.
    [
      'Removed 1 flagged hesitation, retake or sound.',
      'Removed 1 flagged hesitation, retake or sound.',
    ],
    [
      'Removed 3 flagged hesitations, retakes and sounds.',
      'Removed 3 flagged hesitations, retakes and sounds.',
    ],
    ['Voice sample local:en_US-lessac-medium', 'Voice sample: Lessac'],
    ['Ukázka hlasu cloud:cs-jana', 'Voice sample: Jana'],
  ])('%j becomes %j', (input, output) => {
    expect(translateCoreText(input)).toBe(output);
  });
});

describe('classifyError', () => {
  it.each([
    ['Přerušeno – aplikace byla ukončena během zpracování', 'interrupted'],
    ['Interrupted – the app was closed during processing.', 'interrupted'],
    ['CLOUD:insufficient_credits: Not enough credit', 'credit'],
    ['Error 1402', 'credit'],
    ['HTTP 401', 'signedOut'],
    ['HTTP 4010', 'generic'],
    ['CLOUD:not_signed_in: Sign in first', 'signedOut'],
    ['HTTP 429 Too Many Requests', 'overloaded'],
    ['HTTP 504 Gateway Timeout', 'network'],
    ['Cannot connect to ORVANTE Cloud. Check your internet connection.', 'network'],
    ['write failed: No space left on device', 'disk'],
    ['Render failed: encoder not found', 'ffmpeg'],
    ['timeout while running ffmpeg', 'network'],
    ['Out of memory', 'memory'],
    ['something odd', 'generic'],
    ['', 'generic'],
  ])('%j is %s', (input, kind) => {
    expect(classifyErrorId(input)).toBe(kind);
  });

  it('gives each kind its title, advice and link', () => {
    expect(classifyError('HTTP 401')).toEqual({
      id: 'signedOut',
      title: "You're not signed in",
      text: expect.stringContaining('Sign in'),
      link: { label: 'My profile', to: '/account' },
      retry: true,
    });
    expect(classifyError('ffprobe crashed').link).toEqual({
      label: 'Settings → System',
      to: '/settings?s=system',
    });
    expect(classifyError('Interrupted – the app was closed').text).toBe(
      'The app closed in the middle of production. Completed steps were saved – just continue and it will resume from this step.',
    );
    expect(classifyError('odd').text).toBe(
      'Try running it again. If the error keeps coming back, check the details below.',
    );
    expect(classifyError('  ').text).toBe('Try running the step again.');
    expect(classifyError('odd').link).toBeUndefined();
  });

  it('names the provider and the key in developer mode', () => {
    expect(classifyError('402 Payment Required', true)).toMatchObject({
      id: 'providerCredit',
      title: 'Your AI provider is out of credit',
      link: { label: 'AI service keys', to: '/settings?s=dev' },
    });
    expect(classifyError('invalid x-api-key', true)).toMatchObject({
      id: 'apiKey',
      title: 'AI service key missing or invalid',
      link: { label: 'Open keys', to: '/settings?s=dev' },
    });
  });

  it('cleans and translates the details', () => {
    expect(errorDetails('  CLOUD:server_error: Výroba: Moon ')).toBe('Production: Moon');
    expect(errorDetails('NOT_FOUND: Scene does not exist.')).toBe('Scene does not exist.');
  });

  it.each([
    ['Cannot connect to ORVANTE Cloud', true],
    ['request TIMED OUT', true],
    ['Chyba spojení', true],
    ['server nedostupný', true],
    ['Invalid video settings.', false],
  ])('offline test of %j is %s', (input, offline) => {
    expect(isOfflineError(input)).toBe(offline);
  });
});
