// What the renderer's pixel tests reach in the test browser (never part of dist).
export * from './renderer';
export { createLiveRenderer } from './live';
export { newAnnotation, newImageItem } from '../model/annotation';
export { capturePicture, parseCapturePixels } from './pixels';
