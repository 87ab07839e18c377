import { render } from 'preact';
import { routeFor } from './router';
import { VIEWS } from './views';

/** Reads the route once, marks the body, then mounts the one root view. */
export function startPage(): void {
  const route = routeFor(window.location.search);
  document.body.setAttribute('data-view', route.dataView);
  const root = document.getElementById('root');
  if (!root) throw new Error('The page has no root element');
  const View = VIEWS[route.view];
  render(<View id={route.id} />, root);
}
