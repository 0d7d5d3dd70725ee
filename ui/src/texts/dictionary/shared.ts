import type { DictionaryFamily } from './types';

/** Pieces shared by several areas: error cards, cloud notices, costs, quality tiers. */
export const shared: DictionaryFamily = {
  'shared.err.interrupted.title': 'Production was interrupted',
  'shared.err.interrupted.text':
    'The app closed in the middle of production. Completed steps were saved – just continue and it will resume from this step.',
  'shared.err.credit.title': 'Out of AI credit',
  'shared.err.credit.text':
    "Your account doesn't have enough AI credit for this step. Top up your credit and try again – steps that are already done won't be charged again.",
  'shared.err.providerCredit.title': 'Your AI provider is out of credit',
  'shared.err.providerCredit.text':
    'The AI provider behind your own key refused the request for lack of credit. Top up with the provider and try the step again.',
  'shared.err.providerCredit.link': 'AI service keys',
  'shared.err.signedOut.title': "You're not signed in",
  'shared.err.signedOut.text':
    'Sign in to your ORVANTE account and continue – everything finished so far is kept.',
  'shared.err.signedOut.link': 'My profile',
  'shared.err.apiKey.title': 'AI service key missing or invalid',
  'shared.err.apiKey.text':
    'The AI service refused the key it was given. Check the key in the developer settings and try again.',
  'shared.err.apiKey.link': 'Open keys',
  'shared.err.overloaded.title': 'The service is overloaded',
  'shared.err.overloaded.text':
    'The AI provider is rejecting requests right now. Wait a minute and try the step again – it resumes from there, nothing is lost.',
  'shared.err.network.title': 'Connection problem',
  'shared.err.network.text':
    "Couldn't reach an online service. Check your connection and try the step again.",
  'shared.err.disk.title': 'Out of disk space',
  'shared.err.disk.text':
    "There isn't enough disk space for footage and rendering. Free up some space (e.g. delete old videos) and try again.",
  'shared.err.ffmpeg.title': 'Video processing error',
  'shared.err.ffmpeg.text':
    'The video processing engine (FFmpeg) failed. Try the step again; if it keeps happening, check Settings → System.',
  'shared.err.ffmpeg.link': 'Settings → System',
  'shared.err.memory.title': 'Out of memory',
  'shared.err.memory.text':
    'Your computer ran out of free memory. Close other apps and try the step again.',
  'shared.err.generic.title': 'Step failed',
  'shared.err.generic.text':
    'Try running it again. If the error keeps coming back, check the details below.',
  'shared.err.generic.short': 'Try running the step again.',

  'shared.cloud.signInNeeded': 'Sign in to ORVANTE Cloud to run AI steps.',
  'shared.cloud.offline': "ORVANTE Cloud can't be reached right now.",
  'shared.cloud.unverified': "AI steps can't run until your email is verified.",

  'shared.cost.estimate': 'Estimate',
  'shared.cost.measured': 'Measured',
  'shared.cost.charged': 'Charged',

  'shared.quality.economy': 'Still',
  'shared.quality.balanced': 'Motion',
  'shared.quality.premium': 'Cinema',
  'shared.tier.economy': 'Still',
  'shared.tier.balanced': 'Motion',
  'shared.tier.premium': 'Cinema',
  'shared.tier.economy.promise': 'Still pictures that move gently – the quickest and cheapest way to a video.',
  'shared.tier.balanced.promise': 'Moving footage and animated graphics in every scene – the best value.',
  'shared.tier.premium.promise': 'Cinematic AI video in the key scenes and music composed for this video.',
  'shared.tier.economy.b1': 'Script, research and voiceover',
  'shared.tier.economy.b2': 'Photos and AI images with slow camera moves',
  'shared.tier.economy.b3': 'Captions and animated titles',
  'shared.tier.economy.b4': 'No AI video clips',
  'shared.tier.balanced.b1': 'Script, research and voiceover',
  'shared.tier.balanced.b2': 'Stock video and AI images in motion',
  'shared.tier.balanced.b3': 'A few AI video clips at the key moments',
  'shared.tier.balanced.b4': 'Animated graphics, maps and numbers',
  'shared.tier.premium.b1': 'Everything in Motion',
  'shared.tier.premium.b2': 'AI video clips in most scenes',
  'shared.tier.premium.b3': 'Music generated for this video',
  'shared.tier.premium.b4': 'The most careful shot direction',
};
