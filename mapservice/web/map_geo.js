// Web Mercator for the map page and its basemap worker: everything the page keeps of the world is
// in units of the whole world (0..1 across and down), so that drawing at any zoom is a
// multiplication.
(function (velmara) {
  'use strict';

  velmara.mercatorX = function (lng) { return (lng + 180) / 360; };
  velmara.mercatorY = function (lat) {
    var clamped = Math.max(-85.0511, Math.min(85.0511, lat));
    var s = Math.sin(clamped * Math.PI / 180);
    return 0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI);
  };
})(self.VelmaraMap = self.VelmaraMap || {});
