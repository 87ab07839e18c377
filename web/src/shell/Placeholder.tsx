/** Stands in for a view that is not built yet: its title and nothing else. */
export function Placeholder({ title }: { title: string }) {
  return (
    <main class="placeholder-view">
      <h1>{title}</h1>
    </main>
  );
}
