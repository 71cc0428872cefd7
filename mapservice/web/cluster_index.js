// The page's side of the markers' cluster index (cluster_worker.js): it sends the markers added
// and taken off to the worker in batches, asks what lies in a box at a zoom, and hands on the
// latest answer only. The worker starts with the first marker, so a map without a list costs
// nothing more.
(function (velmara) {
  'use strict';

  // `options`: supercluster's; `answered(items, changes, zoom)`: the latest answer, the items as
  // cluster_worker.js sends them, with how many changes the index held when it answered and the
  // zoom asked about;
  // `made()`: an index holding more changes is ready.
  function ClusterIndex(options, answered, made) {
    this.options_ = options;
    this.answered_ = answered;
    this.made_ = made;
    this.worker_ = null;
    this.outbox_ = [];  // markers added and not yet sent: number, longitude, latitude, addresses
    this.changes_ = 0;  // the changes sent
    this.asked_ = 0;    // the number of the latest question
    this.askedZoom_ = 0;
    this.waiting_ = false;
  }
  ClusterIndex.prototype.start_ = function () {
    if (this.worker_) return;
    this.worker_ = new Worker(velmara.assetUrl('cluster_worker.js'));
    this.worker_.onmessage = this.receive_.bind(this);
    this.worker_.postMessage({load: velmara.assetUrl('supercluster.js'), options: this.options_});
  };
  // A marker and how many addresses it counts for in a cluster (1, or 0 for a place marked again).
  ClusterIndex.prototype.add = function (number, lng, lat, addresses) {
    this.outbox_.push(number, lng, lat, addresses);
  };
  ClusterIndex.prototype.remove = function (number) {
    this.send_();
    this.start_();
    this.worker_.postMessage({remove: new Float64Array([number])});
    this.changes_++;
  };
  // The markers added since the last question go in one message.
  ClusterIndex.prototype.send_ = function () {
    if (!this.outbox_.length) return;
    this.start_();
    var numbers = new Float64Array(this.outbox_);
    this.outbox_ = [];
    this.worker_.postMessage({add: numbers}, [numbers.buffer]);
    this.changes_++;
  };
  // What lies in the box ([west, south, east, north] in degrees) at the zoom.
  ClusterIndex.prototype.ask = function (box, zoom) {
    this.send_();
    this.start_();
    this.waiting_ = true;
    this.askedZoom_ = zoom;
    this.worker_.postMessage({question: ++this.asked_, box: box, zoom: zoom});
  };
  // How many changes the markers have gone through, those not yet sent too.
  ClusterIndex.prototype.changes = function () {
    return this.changes_ + (this.outbox_.length ? 1 : 0);
  };
  ClusterIndex.prototype.waiting = function () { return this.waiting_; };
  ClusterIndex.prototype.stop = function () {
    if (this.worker_) this.worker_.terminate();
    this.worker_ = null;
    this.waiting_ = false;
  };
  ClusterIndex.prototype.receive_ = function (event) {
    var message = event.data;
    if (message.made !== undefined) {
      this.made_();
    } else if (message.answer === this.asked_) {
      this.waiting_ = false;
      this.answered_(message.items, message.changes, this.askedZoom_);
    }
  };
  velmara.ClusterIndex = ClusterIndex;
})(window.VelmaraMap);
