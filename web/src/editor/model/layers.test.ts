import { describe, expect, it } from 'vitest';
import { newAnnotation, newImageItem, type Annotation, type AnnotationTool } from './annotation';
import { layerNames, layerOrder } from './layers';

const style = { color: '#9ee9c4', width: 4, fontSize: 20, opacity: 0.3 };
let n = 0;
const make = (tool: Exclude<AnnotationTool, 'image'>, text = ''): Annotation => ({
  ...newAnnotation(tool, { x: 0, y: 0 }, style, `id-${++n}`),
  text,
});
const named = (items: Annotation[]) => {
  const names = layerNames(items);
  return layerOrder(items).map((item) => names.get(item.id));
};

describe('layer names and order', () => {
  it('three arrows and a text list as Hello world, Arrow 3, 2, 1', () => {
    const items = [make('arrow'), make('arrow'), make('arrow'), make('text', '  Hello   world ')];
    expect(named(items)).toEqual(['Hello world', 'Arrow 3', 'Arrow 2', 'Arrow 1']);
  });

  it('redactions first, added captures last', () => {
    const items = [
      make('redact'),
      make('text', 'x'),
      make('rectangle'),
      newImageItem('c', { x: 0, y: 0 }, { width: 1, height: 1 }, '#fff', 'img'),
    ];
    expect(named(items)).toEqual(['Redaction 1', 'x', 'Rectangle 1', 'Screenshot 1']);
  });

  it.each([
    [['5'], ['Step 5']],
    [['0'], ['Step 1']],
    [
      ['', '2.5'],
      ['Step 2', 'Step 1'],
    ],
  ])('steps %j are named %j', (texts, names) => expect(named(texts.map((t) => make('step', t)))).toEqual(names));

  it('a text of only spaces is Empty text', () => {
    expect(named([make('text', '   ')])).toEqual(['Empty text']);
  });
});
