export const ROUTES = ['onboarding', 'settings', 'history', 'update', 'indicator'] as const;
export type Route = (typeof ROUTES)[number] | 'default';

/** Picks the view once from the location; the route never changes while the page lives. */
export function resolveRoute(location: { hash: string; pathname: string }): Route {
  const hash = location.hash.startsWith('#') ? location.hash.slice(1) : location.hash;
  return ROUTES.find((name) => hash === name || location.pathname.includes(name)) ?? 'default';
}
