import { describe, expect, it } from 'vitest';
import { resolveRoute } from './router';

describe('resolveRoute', () => {
  const cases: Array<[hash: string, pathname: string, route: string]> = [
    ['#settings', '/index.html', 'settings'],
    ['#onboarding', '/index.html', 'onboarding'],
    ['#history', '/index.html', 'history'],
    ['#update', '/index.html', 'update'],
    ['#indicator', '/index.html', 'indicator'],
    ['', '/history', 'history'],
    ['', '/windows/history/index.html', 'history'],
    ['#other', '/indicator', 'indicator'],
    ['#Settings', '/index.html', 'default'], // names match exactly
    ['#settings2', '/index.html', 'default'],
    ['', '/index.html', 'default'],
    ['', '/', 'default'],
    // names are tried in a fixed order: an earlier name in the path beats a later hash
    ['#update', '/onboarding/index.html', 'onboarding'],
    ['#indicator', '/settings', 'settings'],
  ];
  it.each(cases)('hash %j on path %j gives %s', (hash, pathname, route) => {
    expect(resolveRoute({ hash, pathname })).toBe(route);
  });
});
