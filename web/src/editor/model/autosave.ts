// Saves editable projects in the background: one save at a time, the newest per capture.
import type { ProjectDocument } from './project';

export type SaveProject = (id: string, project: ProjectDocument) => Promise<unknown>;

const jsonText = (value: unknown) => JSON.stringify(value);

/**
 * Whether two projects have the same JSON text, without making the text of a
 * large one: items are compared by identity first (an unchanged item is the
 * same object), then by their own text.
 */
export function sameProjectText(a: ProjectDocument, b: ProjectDocument): boolean {
  if (a === b) return true;
  if (jsonText({ ...a, annotations: null }) !== jsonText({ ...b, annotations: null })) return false;
  const x = a.annotations;
  const y = b.annotations;
  if (x === y) return true;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i] && jsonText(x[i]) !== jsonText(y[i])) return false;
  return true;
}

export class ProjectAutosaveQueue {
  private readonly pending = new Map<string, ProjectDocument>();
  // The last project scheduled per id, to skip one with the same text.
  private readonly scheduled = new Map<string, ProjectDocument>();
  // Raised per id by discard(), so a save in flight for it is not put back.
  private readonly discards = new Map<string, number>();
  private running: Promise<void> | null = null;

  constructor(
    private readonly save: SaveProject,
    private readonly onError: (error: unknown) => void = () => {},
  ) {}

  /** Queues the project unless it equals the last one scheduled for the id. */
  schedule(id: string, project: ProjectDocument): void {
    const last = this.scheduled.get(id);
    if (last && sameProjectText(last, project)) return;
    // A copy of its own, so a caller that goes on changing its object changes
    // neither what is saved nor what the next schedule is compared with. Items
    // are never changed in place, so they are shared.
    const copy: ProjectDocument = {
      ...project,
      annotations: [...project.annotations],
      crop: project.crop && { ...project.crop },
      outputSize: project.outputSize && { ...project.outputSize },
    };
    this.scheduled.set(id, copy);
    this.pending.set(id, copy);
    if (!this.running) void this.start().catch(() => {});
  }

  /**
   * Records what the store holds for the id (a project just loaded), so an
   * equal one is not written back; the document's own list, held by
   * identity, makes that check cheap.
   */
  stored(id: string, project: ProjectDocument): void {
    if (!this.pending.has(id)) this.scheduled.set(id, project);
  }

  /** Resolves once nothing runs or waits; fails with the first save error met. */
  async flush(): Promise<void> {
    while (this.running || this.pending.size > 0) await (this.running ?? this.start());
  }

  /** Forgets a capture that no longer exists: its waiting save and its last schedule. */
  discard(id: string): void {
    this.pending.delete(id);
    this.scheduled.delete(id);
    this.discards.set(id, (this.discards.get(id) ?? 0) + 1);
  }

  clear(): void {
    for (const id of [...this.pending.keys(), ...this.scheduled.keys()]) this.discard(id);
  }

  get idle(): boolean {
    return !this.running && this.pending.size === 0;
  }

  private start(): Promise<void> {
    const run = this.run().then(
      () => {
        this.running = null;
        if (this.pending.size > 0) void this.start().catch(() => {});
      },
      (error: unknown) => {
        this.running = null;
        this.onError(error);
        throw error;
      },
    );
    this.running = run;
    return run;
  }

  private async run(): Promise<void> {
    while (this.pending.size > 0) {
      const [id, project] = this.pending.entries().next().value as [string, ProjectDocument];
      this.pending.delete(id);
      const generation = this.discards.get(id) ?? 0;
      try {
        await this.save(id, project);
      } catch (error) {
        if ((this.discards.get(id) ?? 0) !== generation) continue;
        if (!this.pending.has(id)) this.pending.set(id, project);
        throw error;
      }
    }
  }
}
