import { describe, expect, it } from 'vitest';
import { installFakeBridge, listenerCount } from '../testing/fakeBridge';
import { subscribe } from './lifetime';

describe('subscribe', () => {
  it('delivers payloads until disposed', async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const subscription = subscribe({ 'selection-capture': (payload) => seen.push(payload) });
    await subscription.ready;
    fake.fire('selection-capture', 3);
    subscription.dispose();
    fake.fire('selection-capture', 4);
    expect(seen).toEqual([3]);
    expect(listenerCount(fake)).toBe(0);
  });

  it('removes a listener whose registration completes after dispose', async () => {
    const fake = installFakeBridge();
    fake.holdListens = true;
    const seen: unknown[] = [];
    const subscription = subscribe({ a: (p) => seen.push(p), b: (p) => seen.push(p) });
    expect(listenerCount(fake)).toBe(2);
    subscription.dispose();
    // Events delivered while the registration is still open are dropped too.
    fake.fire('a', 1);
    fake.release();
    await subscription.ready;
    expect(listenerCount(fake)).toBe(0);
    expect(seen).toEqual([]);
  });

  it('is ready once every registration has answered, even a refused one', async () => {
    const fake = installFakeBridge();
    fake.holdListens = true;
    const original = fake.listen.bind(fake);
    fake.listen = (event, handler) => (event === 'refused' ? Promise.reject('Not allowed') : original(event, handler));
    let ready = false;
    const subscription = subscribe({ refused: () => {}, a: () => {} });
    void subscription.ready.then(() => (ready = true));
    await Promise.resolve();
    expect(ready).toBe(false);
    fake.release();
    await subscription.ready;
    expect(ready).toBe(true);
    subscription.dispose();
    expect(listenerCount(fake)).toBe(0);
  });
});
