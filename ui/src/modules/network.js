// The network tab: a tool panel, from its row of the tool tab table. Its own module
// keeps the seam where a build can put another network tab in its place.
import { toolTabRenderer } from './tool-tabs.js';

export const renderNetwork = toolTabRenderer('network');
